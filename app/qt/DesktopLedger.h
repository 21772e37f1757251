#pragma once
// The desktop program's attempts in the ledger, as the command line's are: each recorded once
// its log has ended, on a thread of its own so that no box waits for a slow ledger; a ledger
// that cannot take it costs one warning on stderr, never the attempt's result.
#include "dialog/UpdateDlg.h"
#include "hid/recording/RecordingFormat.h"
#include "record/Ledger.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavisk {

// The ledger's row for one of the dialog's attempts that ended at `ended`. `controller`
// describes the controller the dialog used (its serial number and USB device where the system
// tells).
attempt_record DesktopAttempt(const dialog_attempt& attempt, ledger_time ended, const recorded_device& controller);

class CDesktopLedger {
public:
    // `location` as ChosenLedgerLocation gives it; nothing is recorded when it is empty.
    CDesktopLedger(std::string location, std::function<recorded_device(const std::string& path)> describe);
    // Waits for the attempts still being recorded.
    ~CDesktopLedger();
    CDesktopLedger(const CDesktopLedger&) = delete;
    CDesktopLedger& operator=(const CDesktopLedger&) = delete;

    // Records `attempt` in the background; any thread.
    void Record(const dialog_attempt& attempt);

private:
    std::string m_Location;
    std::function<recorded_device(const std::string& path)> m_Describe;
    std::mutex m_Mutex;
    std::vector<std::thread> m_Writers;
};

} // namespace tavisk
