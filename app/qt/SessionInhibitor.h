#pragma once
// While an update runs the session must not shut down or suspend under it: logind's inhibitor
// lock ("shutdown:sleep", block mode) is taken over D-Bus when the update starts and let go of
// when it ends. Without logind (no system bus, no service, a refusal) the update runs all the
// same and nothing is said.
#include "dialog/UpdateDlg.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <mutex>

namespace tavisk {

// What the dialog's platform holds around each update.
class IUpdateInhibitor {
public:
    virtual ~IUpdateInhibitor() = default;
    // On the update thread, before the update and after it.
    virtual void Hold() = 0;
    virtual void Release() = 0;
};

// The names logind is asked under.
inline constexpr char LOGIND_SERVICE[] = "org.freedesktop.login1";
inline constexpr char LOGIND_PATH[] = "/org/freedesktop/login1";
inline constexpr char LOGIND_MANAGER_INTERFACE[] = "org.freedesktop.login1.Manager";
inline constexpr char INHIBIT_WHAT[] = "shutdown:sleep";
inline constexpr char INHIBIT_WHO[] = "Tavisk Update";
inline constexpr char INHIBIT_MODE[] = "block";

class CLogindInhibitor : public IUpdateInhibitor {
public:
    // `bus` gives the bus logind is on (the system bus; a test's own bus), asked on first use;
    // `why` is what the desktop shows the user who tries to shut down.
    CLogindInhibitor(std::function<QDBusConnection()> bus, QString why);
    ~CLogindInhibitor() override;
    CLogindInhibitor(const CLogindInhibitor&) = delete;
    CLogindInhibitor& operator=(const CLogindInhibitor&) = delete;

    // Takes the lock unless it is held already; nothing when logind cannot give it.
    void Hold() override;
    // Closes the lock's descriptor: logind lets the session go on.
    void Release() override;
    bool Holding() const;

private:
    std::function<QDBusConnection()> m_Bus;
    QString m_Why;
    mutable std::mutex m_Mutex;
    int m_Lock = -1;
};

// The system bus, where logind is.
QDBusConnection SystemBus();

// The reason shown with the lock, in the user's language.
QString InhibitReason(const ILanguageSource& language);

// The dialog's platform holds `inhibitor` from the start of each update thread until the
// update's log has ended (or, at the latest, the thread ends).
void InhibitDuringUpdates(update_dialog_platform& platform, IUpdateInhibitor& inhibitor);

} // namespace tavisk
