#pragma once
// A D-Bus bus daemon of the test's own (dbus-daemon, listening in a temporary folder), and on it a
// stand-in for logind's manager that records each Inhibit call and answers it with the write end
// of a pipe whose read end it keeps: the read end hangs up once every copy of the lock is closed.
#include "fixtures/ChildProcess.h"
#include "fixtures/TempDir.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QThread>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tavisk {

class CPrivateBus {
public:
    // A short folder name: a socket's path has room for little more than 100 bytes.
    CPrivateBus() : m_Folder("bus", "d")
    {
        const std::filesystem::path config = m_Folder.Path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:dir="
                              << m_Folder.Path().string()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\"/>\n"
                                 "    <allow receive_sender=\"*\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        m_Daemon.emplace(TAVISK_DBUS_DAEMON,
                         std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address=1"},
                         STDOUT_FILENO);
        if (std::optional<std::string> address = m_Daemon->ReadLine(SAFETY_BOUND_MS))
            m_Address = QString::fromStdString(*address);
    }
    ~CPrivateBus()
    {
        for (const QString& name : m_Connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_Daemon)
            m_Daemon->Stop(SIGTERM);
    }
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    bool Started() const { return !m_Address.isEmpty(); }
    // A new connection to the bus, under a name of its own.
    QDBusConnection Connect(const QString& name)
    {
        m_Connections.push_back(name);
        return QDBusConnection::connectToBus(m_Address, name);
    }

    static constexpr int SAFETY_BOUND_MS = 30000;

private:
    CTempDir m_Folder;
    std::optional<CChildProcess> m_Daemon;
    QString m_Address;
    std::vector<QString> m_Connections;
};

struct inhibit_call {
    QString what;
    QString who;
    QString why;
    QString mode;
};

// logind's manager as far as Inhibit goes, on a thread of its own so that a caller may block.
class CFakeLogind : public QDBusVirtualObject {
public:
    explicit CFakeLogind(QDBusConnection connection) : m_Connection(std::move(connection))
    {
        moveToThread(&m_Thread);
        m_Thread.start();
        m_Registered = m_Connection.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this) &&
                       m_Connection.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~CFakeLogind() override
    {
        m_Connection.unregisterService(QStringLiteral("org.freedesktop.login1"));
        m_Connection.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        m_Thread.quit();
        m_Thread.wait();
        for (int fd : m_ReadEnds)
            ::close(fd);
    }

    bool Registered() const { return m_Registered; }

    std::vector<inhibit_call> Calls() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }
    // Every lock handed out has been closed by whoever held it.
    bool AllLocksClosed() const
    {
        std::lock_guard lock(m_Mutex);
        for (int fd : m_ReadEnds) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) != 1 || (entry.revents & POLLHUP) == 0)
                return false;
        }
        return true;
    }
    // Some lock handed out is still held.
    bool SomeLockHeld() const { return LocksHandedOut() > 0 && !AllLocksClosed(); }
    size_t LocksHandedOut() const
    {
        std::lock_guard lock(m_Mutex);
        return m_ReadEnds.size();
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QStringLiteral("org.freedesktop.login1.Manager") ||
            message.member() != QStringLiteral("Inhibit"))
            return false;
        const QList<QVariant> arguments = message.arguments();
        inhibit_call call;
        if (arguments.size() == 4)
            call = {arguments[0].toString(), arguments[1].toString(), arguments[2].toString(), arguments[3].toString()};
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        {
            std::lock_guard lock(m_Mutex);
            m_Calls.push_back(call);
            m_ReadEnds.push_back(ends[0]);
        }
        // The answer carries its own copy of the write end; only the caller's stays.
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return true;
    }

private:
    QDBusConnection m_Connection;
    QThread m_Thread;
    bool m_Registered = false;
    mutable std::mutex m_Mutex;
    std::vector<inhibit_call> m_Calls;
    std::vector<int> m_ReadEnds;
};

} // namespace tavisk
