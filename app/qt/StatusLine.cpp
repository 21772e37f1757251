/*
 * Draws its text itself: SetText stores it and schedules a paint, and paintEvent draws whatever is
 * stored by then. Both size hints come from the font alone, so no text can move the layout.
 */
#include "app/qt/StatusLine.h"

#include <QPainter>

namespace tavisk {

namespace {

constexpr int STATUS_LINES = 2;

} // namespace

CStatusLine::CStatusLine(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CStatusLine::SetText(const QString& text)
{
    if (text == m_Text)
        return;
    m_Text = text;
    // Screen readers read the line as they read a label.
    setAccessibleName(text);
    update();
}

QSize CStatusLine::sizeHint() const
{
    return {fontMetrics().averageCharWidth() * 40, fontMetrics().lineSpacing() * STATUS_LINES};
}

QSize CStatusLine::minimumSizeHint() const
{
    return {0, fontMetrics().lineSpacing() * STATUS_LINES};
}

void CStatusLine::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // Text that wraps to a third line is cut off, as the height stays at two.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_Text);
}

} // namespace tavisk
