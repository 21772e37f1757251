/*
 * Turns a finished update attempt into a ledger row and stores it without holding up the caller.
 * Record takes the time and the controller's description on the calling thread, builds the row,
 * then hands copies to a new writer thread. The mutex guards the list of writers, which the
 * destructor joins.
 */
#include "app/qt/DesktopLedger.h"

#include "hid/TextEncoding.h"
#include "record/AttemptFacts.h"

#include <cstdio>
#include <iostream>
#include <system_error>

namespace tavisk {

attempt_record DesktopAttempt(const dialog_attempt& attempt, ledger_time ended, const recorded_device& controller)
{
    attempt_record record;
    record.ended = ended;
    // The start is worked back from the end: a durationUs of 90,000,000 gives a start 90 seconds
    // before `ended`. The cast is needed because the clock's tick may be coarser than a
    // microsecond.
    record.started = ended - std::chrono::duration_cast<ledger_time::duration>(std::chrono::microseconds(attempt.durationUs));
    record.host = HostName();
    record.controllerSerial = controller.serial;
    // Without a USB location the path the attempt used stands in, so the row can still say where
    // the controller was.
    record.controllerLocation = !controller.usbLocation.empty() ? controller.usbLocation : attempt.controllerPath;
    if (attempt.controllerType) {
        char type[8];
        std::snprintf(type, sizeof type, "0x%x", unsigned{*attempt.controllerType});
        record.controllerType = type;
    }
    if (!attempt.imagePath.empty())
        DescribeImageFile(record, std::filesystem::path(attempt.imagePath));
    record.command = "desktop";
    record.outcome = ExitCodeName(attempt.code);
    record.exitCode = ToInt(attempt.code);
    if (attempt.failure)
        record.failedAt = FailedAtText(*attempt.failure);
    record.logPath = attempt.logPath.string();
    return record;
}

CDesktopLedger::CDesktopLedger(std::string location, std::function<recorded_device(const std::string& path)> describe)
    : m_Location(std::move(location)), m_Describe(std::move(describe))
{
}

CDesktopLedger::~CDesktopLedger()
{
    // Holding the lock while joining cannot deadlock, as the writers' lambda never takes this
    // mutex.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    for (std::thread& writer : m_Writers)
        if (writer.joinable())
            writer.join();
}

void CDesktopLedger::Record(const dialog_attempt& attempt)
{
    if (m_Location.empty())
        return;
    const ledger_time ended = std::chrono::system_clock::now();
    // Described now, while the controller is still where the attempt found it.
    recorded_device controller;
    // Only stands when there is no describe function; otherwise the whole description is replaced.
    controller.path = attempt.controllerPath;
    if (m_Describe)
        controller = m_Describe(attempt.controllerPath);
    const attempt_record record = DesktopAttempt(attempt, ended, controller);
    // Captures copies, not `this` or `attempt`, so the caller's attempt may go away while the
    // thread runs.
    auto write = [location = m_Location, record] {
        const std::string why = RecordAttempt(record, location);
        if (!why.empty())
            std::cerr << "tavisk-update-desktop: warning: the ledger " << RedactedLedgerLocation(location)
                      << " could not record this attempt (" << why
                      << "); its result stands and its log has everything.\n";
    };
    const std::lock_guard<std::mutex> lock(m_Mutex);
    try {
        // Passes a copy of `write`, which leaves the original callable in the handler below. That
        // fallback runs on the caller's thread with the mutex held.
        m_Writers.emplace_back(write);
    } catch (const std::system_error&) {
        // No thread to be had: recorded here, late rather than never.
        write();
    }
}

} // namespace tavisk
