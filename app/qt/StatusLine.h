#pragma once
// The status line under the progress bar: a few words that change about a hundred times during an
// update. A QLabel would have the window's layout worked out again at each change; this line
// keeps the room of two lines from the start, so a change only repaints it.
#include <QString>
#include <QWidget>

namespace tavisk {

class CStatusLine : public QWidget {
public:
    explicit CStatusLine(QWidget* parent = nullptr);

    // Lines separated by line feeds; long ones wrap at words.
    void SetText(const QString& text);
    const QString& Text() const { return m_Text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_Text;
};

} // namespace tavisk
