#include "app/qt/SessionInhibitor.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace tavisk {

namespace {

// logind answers at once; a bus that does not is not waited for long, as the update waits.
constexpr int INHIBIT_CALL_TIMEOUT_MS = 2000;

} // namespace

CLogindInhibitor::CLogindInhibitor(std::function<QDBusConnection()> bus, QString why)
    : m_Bus(std::move(bus)), m_Why(std::move(why))
{
}

CLogindInhibitor::~CLogindInhibitor()
{
    Release();
}

void CLogindInhibitor::Hold()
{
    std::lock_guard lock(m_Mutex);
    if (m_Lock >= 0)
        return;
    QDBusConnection bus = m_Bus();
    if (!bus.isConnected() || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(LOGIND_SERVICE), QString::fromLatin1(LOGIND_PATH),
                                                       QString::fromLatin1(LOGIND_MANAGER_INTERFACE),
                                                       QStringLiteral("Inhibit"));
    call << QString::fromLatin1(INHIBIT_WHAT) << QString::fromLatin1(INHIBIT_WHO) << m_Why
         << QString::fromLatin1(INHIBIT_MODE);
    // Never starts logind for this: where it does not run there is nothing to hold back.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, INHIBIT_CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return;
    const QVariant answer = reply.arguments().constFirst();
    if (!answer.canConvert<QDBusUnixFileDescriptor>())
        return;
    const QDBusUnixFileDescriptor descriptor = answer.value<QDBusUnixFileDescriptor>();
    // Our own copy: the message's goes with it, and only this one keeps the lock.
    if (descriptor.isValid())
        m_Lock = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void CLogindInhibitor::Release()
{
    std::lock_guard lock(m_Mutex);
    if (m_Lock < 0)
        return;
    ::close(m_Lock);
    m_Lock = -1;
}

bool CLogindInhibitor::Holding() const
{
    std::lock_guard lock(m_Mutex);
    return m_Lock >= 0;
}

QDBusConnection SystemBus()
{
    return QDBusConnection::systemBus();
}

QString InhibitReason(const ILanguageSource& language)
{
    if (IsChinese(language))
        return QStringLiteral("正在升级手柄固件");
    return QStringLiteral("Updating the controller's firmware");
}

void InhibitDuringUpdates(update_dialog_platform& platform, IUpdateInhibitor& inhibitor)
{
    // Kept beside whatever the platform already does around the update thread.
    platform.updateThreadStarting = [&inhibitor, before = platform.updateThreadStarting] {
        if (before)
            before();
        inhibitor.Hold();
    };
    // Let go of as soon as the update's outcome is known: a box waiting for the user holds back
    // no shutdown. The thread's end lets go of it whatever happened before.
    platform.attemptEnded = [&inhibitor, after = platform.attemptEnded](const dialog_attempt& attempt) {
        inhibitor.Release();
        if (after)
            after(attempt);
    };
    platform.updateThreadEnding = [&inhibitor, after = platform.updateThreadEnding] {
        inhibitor.Release();
        if (after)
            after();
    };
}

} // namespace tavisk
