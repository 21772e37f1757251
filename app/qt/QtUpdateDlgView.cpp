#include "app/qt/QtUpdateDlgView.h"

#include "dialog/UpdateDlg.h"
#include "hid/hidapi/UdevRule.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// The resources are compiled into a static library: nothing would pull them into the program
// unless they are registered by name (outside any namespace, as Qt asks).
static void RegisterDesktopResources()
{
    Q_INIT_RESOURCE(TaviskUpdateDesktop);
}

namespace tavisk {

namespace {

Q_LOGGING_CATEGORY(debugChannel, "tavisk.dialog", QtWarningMsg)

// The window system's texts keep Windows line ends; Qt wants plain line feeds.
QString ToQt(std::u16string_view text)
{
    std::u16string plain(text);
    plain.erase(std::remove(plain.begin(), plain.end(), u'\r'), plain.end());
    return QString::fromStdU16String(plain);
}

} // namespace

QIcon ProductIcon()
{
    // The desktop's icon sizes, each drawn for its size: the window system is given every one
    // (an .ico read through Qt gives it none).
    static const bool registered = (RegisterDesktopResources(), true);
    (void)registered;
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/tavisk/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

std::u16string NoPermissionText(const ILanguageSource& language)
{
    const std::string rule = UDEV_RULE_FILE_NAME;
    const std::u16string ruleName(rule.begin(), rule.end());
    if (IsChinese(language))
        return u"手柄已连接，但当前用户无权打开它：请安装带有访问规则 " + ruleName +
               u" 的 tavisk-update 软件包，然后重新插入手柄。";
    return u"The controller is attached, but you may not open it: install the tavisk-update package, which "
           u"carries the access rule " +
           ruleName + u", then plug the controller in again.";
}

std::u16string ClosingDuringUpdateText(const ILanguageSource& language)
{
    if (IsChinese(language))
        return u"正在更新固件，更新结束后窗口将关闭。";
    return u"The update is running. The window closes when it ends.";
}

CQtUpdateDlgView::CQtUpdateDlgView(const ILanguageSource& language, QWidget* parent)
    : QDialog(parent, Qt::Window), m_Language(language), m_Instructions(new QLabel(this)),
      m_Progress(new QProgressBar(this)), m_Status(new CStatusLine(this)), m_SuccessLabel(new QLabel(this)),
      m_UpdateButton(new QPushButton(this)), m_AccessNote(new QLabel(this)), m_ClosingNote(new QLabel(this)),
      m_PresencePoll(new QTimer(this))
{
    setWindowIcon(ProductIcon());
    // As the template: the Chinese instructions and the English success label until the dialog
    // says otherwise.
    m_Instructions->setObjectName(QStringLiteral("instructions"));
    m_Instructions->setText(ToQt(TEXT_INSTRUCTIONS_ZH));
    m_Instructions->setWordWrap(true);
    m_Progress->setObjectName(QStringLiteral("progress"));
    m_Progress->setTextVisible(false);
    m_Status->setObjectName(QStringLiteral("status"));
    m_SuccessLabel->setObjectName(QStringLiteral("successLabel"));
    m_SuccessLabel->setText(ToQt(TEXT_SUCCESS_LABEL_EN));
    m_UpdateButton->setObjectName(QStringLiteral("updateButton"));
    m_UpdateButton->setText(ToQt(TEXT_UPDATE_BUTTON));
    m_UpdateButton->setAutoDefault(false);
    for (QLabel* note : {m_AccessNote, m_ClosingNote}) {
        note->setWordWrap(true);
        note->hide();
    }
    m_AccessNote->setObjectName(QStringLiteral("accessNote"));
    m_AccessNote->setText(ToQt(NoPermissionText(m_Language)));
    m_AccessNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ClosingNote->setObjectName(QStringLiteral("closingNote"));
    m_ClosingNote->setText(ToQt(ClosingDuringUpdateText(m_Language)));

    m_SuccessLabel->setAlignment(Qt::AlignCenter);
    // Showing the label after an update does not move the button.
    QSizePolicy labelPolicy = m_SuccessLabel->sizePolicy();
    labelPolicy.setRetainSizeWhenHidden(true);
    m_SuccessLabel->setSizePolicy(labelPolicy);
    m_UpdateButton->setMinimumHeight(m_UpdateButton->sizeHint().height() * 3 / 2);

    // Top to bottom as the template: the bar (with the status line under it), the instructions,
    // the notes, the label centred above the button, the button the window's full width.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Progress);
    layout->addWidget(m_Status);
    layout->addWidget(m_Instructions, 1);
    layout->addWidget(m_AccessNote);
    layout->addWidget(m_ClosingNote);
    layout->addWidget(m_SuccessLabel);
    layout->addWidget(m_UpdateButton);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // About as wide as the template's dialog, in the user's font: the instructions' lines fit.
    m_Instructions->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

void CQtUpdateDlgView::Attach(CUpdateDlg& dialog)
{
    m_Dialog = &dialog;
    connect(m_UpdateButton, &QPushButton::clicked, this, [this] { m_Dialog->OnUsbUpdateClicked(); });
    connect(m_PresencePoll, &QTimer::timeout, this, [this] { m_Dialog->OnPresencePoll(); });
    dialog.OnInitDialog();
}

int CQtUpdateDlgView::Run(CUpdateDlg& dialog)
{
    Attach(dialog);
    if (!m_Ended) {
        // A loop of its own rather than exec(): exec() would make the window modal, and a modal
        // dialog is shown as transient for the program's group leader, not as its main window.
        QEventLoop loop;
        connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
        show();
        loop.exec();
    }
    return result();
}

void CQtUpdateDlgView::ShowNoPermission(bool show)
{
    m_AccessNote->setVisible(show);
}

QString CQtUpdateDlgView::QtFilter(std::u16string_view filter)
{
    // Pairs of description and pattern; the description already names its pattern in brackets.
    QStringList parts = QString::fromStdU16String(std::u16string(filter)).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        const QString pattern = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

bool CQtUpdateDlgView::OnOwnThread() const
{
    return QThread::currentThread() == thread();
}

void CQtUpdateDlgView::OnWindowThread(std::function<void()> task)
{
    if (OnOwnThread())
        task();
    else
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CQtUpdateDlgView::SetTitle(std::u16string_view text)
{
    setWindowTitle(ToQt(text));
}

void CQtUpdateDlgView::SetInstructionsText(std::u16string_view text)
{
    m_Instructions->setText(ToQt(text));
}

void CQtUpdateDlgView::SetSuccessLabelText(std::u16string_view text)
{
    m_SuccessLabel->setText(ToQt(text));
}

void CQtUpdateDlgView::ShowSuccessLabel(bool show)
{
    OnWindowThread([this, show] { m_SuccessLabel->setVisible(show); });
}

void CQtUpdateDlgView::EnableUpdateButton(bool enable)
{
    OnWindowThread([this, enable] { m_UpdateButton->setEnabled(enable); });
}

void CQtUpdateDlgView::SetProgressRange(uint32_t maximum)
{
    m_Progress->setRange(0, static_cast<int>(std::min<uint32_t>(maximum, INT32_MAX)));
}

void CQtUpdateDlgView::SetProgress(uint32_t position)
{
    if (m_RequestedProgress.exchange(position) == position)
        return;
    if (OnOwnThread()) {
        ShowProgress(position);
        return;
    }
    // Every position reaches the bar; a status asked for now rides along.
    m_StatusQueued.store(true);
    QMetaObject::invokeMethod(
        this,
        [this, position] {
            ShowProgress(position);
            ShowRequestedStatus();
        },
        Qt::QueuedConnection);
}

void CQtUpdateDlgView::ShowProgress(uint32_t position)
{
    // The bar clamps as the Windows bar does: a position above the range shows it full.
    m_Progress->setValue(std::min(static_cast<int>(std::min<uint32_t>(position, INT32_MAX)), m_Progress->maximum()));
}

void CQtUpdateDlgView::SetStatus(std::u16string_view text)
{
    QString line = ToQt(text);
    {
        std::lock_guard lock(m_StatusMutex);
        m_RequestedStatus = std::move(line);
    }
    if (OnOwnThread()) {
        ShowRequestedStatus();
        return;
    }
    // While writing, the bar has just queued its position: the line goes with it.
    if (m_StatusQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { ShowRequestedStatus(); }, Qt::QueuedConnection);
}

void CQtUpdateDlgView::ShowRequestedStatus()
{
    // Cleared before taking the text: a text asked for from now on queues a task of its own.
    m_StatusQueued.store(false);
    std::optional<QString> status;
    {
        std::lock_guard lock(m_StatusMutex);
        status.swap(m_RequestedStatus);
    }
    if (status)
        m_Status->SetText(*status);
}

std::optional<std::u16string> CQtUpdateDlgView::ChooseImageFile(const image_file_request& request)
{
    const QString directory =
        request.initialDirectory ? QString::fromStdU16String(*request.initialDirectory) : QString();
    const QString filter = QtFilter(request.filter);
    std::optional<QString> chosen;
    if (m_Chooser) {
        chosen = m_Chooser(this, directory, filter);
    } else {
        const QString path = QFileDialog::getOpenFileName(this, QString(), directory, filter);
        if (!path.isEmpty())
            chosen = path;
    }
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen->toStdU16String();
}

void CQtUpdateDlgView::ShowMessageBox(std::u16string_view text, std::u16string_view caption, EMessageBoxKind kind)
{
    const QString qtText = ToQt(text);
    const QString qtCaption = ToQt(caption);
    auto show = [this, qtText, qtCaption, kind] {
        QMessageBox box(kind == EMessageBoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, qtCaption,
                        qtText, QMessageBox::Ok, this);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        box.exec();
    };
    if (OnOwnThread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
}

void CQtUpdateDlgView::OutputDebugText(std::u16string_view text)
{
    qCDebug(debugChannel).noquote() << ToQt(text);
}

void CQtUpdateDlgView::SetPresencePoll(uint32_t intervalMs)
{
    if (intervalMs == 0) {
        m_PresencePoll->stop();
        return;
    }
    m_PresencePoll->start(static_cast<int>(std::min<uint32_t>(intervalMs, INT32_MAX)));
}

void CQtUpdateDlgView::RunOnUiThread(std::function<void()> task)
{
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CQtUpdateDlgView::EndDialog(EDialogResult result)
{
    m_Ended = true;
    done(result == EDialogResult::Ok ? QDialog::Accepted : QDialog::Rejected);
}

void CQtUpdateDlgView::RequestClose()
{
    if (m_Dialog == nullptr) {
        EndDialog(EDialogResult::Cancel);
        return;
    }
    m_Dialog->OnCancel();
    if (!m_Ended && m_Dialog->UpdateThreadAlive())
        m_ClosingNote->show();
}

void CQtUpdateDlgView::closeEvent(QCloseEvent* event)
{
    if (m_Ended) {
        event->accept();
        return;
    }
    // The dialog decides: it ends itself now, or once the running update has ended.
    RequestClose();
    if (m_Ended)
        event->accept();
    else
        event->ignore();
}

void CQtUpdateDlgView::reject()
{
    if (m_Ended)
        QDialog::reject();
    else
        RequestClose();
}

} // namespace tavisk
