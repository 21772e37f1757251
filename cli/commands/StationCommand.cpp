/*
 * Checks one firmware image, then updates controllers as they are plugged in until the interrupt
 * flag is set, and sums up. The station's thread waits for plug events, opens each controller and
 * starts a thread per attempt; that thread runs RunFlash and puts its name on m_Ended. ReapEnded,
 * back on the station's thread, joins, records and counts it, and may start it again. Attempt
 * threads share the image, the board, the output lock and the ended list; the maps, the outcomes
 * and m_Station belong to the station's thread alone.
 */
#include "cli/commands/StationCommand.h"

#include "cli/commands/ImageCheck.h"
#include "cli/commands/SeveralControllers.h"
#include "cli/devices/OpenedConnection.h"
#include "cli/json/JsonLines.h"
#include "cli/messages/Messages.h"
#include "cli/station/Station.h"
#include "record/LogLocation.h"
#include "cli/terminal/LiveBoard.h"
#include "cli/terminal/PrefixedLines.h"
#include "protocol/LogSink.h"
#include "update/HeldImage.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tavisk {

namespace {

// One controller's attempt, from its plug-in to its end.
struct station_attempt {
    controller_place place;
    // Declared before `opened`, which is built on this link's connection: members are destroyed in
    // reverse order, so the wrapper goes before what it wraps.
    station_connection link;
    std::unique_ptr<COpenedConnection> opened;
    size_t row = 0; // on the board, when there is one
    target_outcome outcome;
    // Filled through a pointer given to RunFlash; the station's thread reads it only after the
    // join.
    flash_facts facts;
    // Wall clock times for the record. The duration comes from the controller's own clock instead,
    // so the two need not agree exactly.
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    // Has to be joined before the attempt is destroyed: destroying a joinable std::thread ends the
    // program.
    std::thread thread;
};

std::string UnplugText(EExitCode code)
{
    return TrFormat("{}; unplug it", ShortOutcome(code, EUpdateMode::Update));
}

// Holds the state of one station run. It keeps references to the request and the services, so both
// must outlive it.
class CStationRun {
public:
    CStationRun(const station_request& request, station_services& services)
        : m_Request(request), m_Services(services)
    {
    }

    EExitCode Run();

private:
    EExitCode CheckImage();
    void Announce();
    void Handle(const plug_event& event);
    void Start(const controller_place& place);
    void RunAttempt(station_attempt& attempt);
    void ReapEnded();
    void Record(const station_attempt& attempt);
    void UpdateStatus();
    EExitCode Summarize();
    // A line of the station's own about one controller (plain lines only: the board shows it).
    void Say(const std::string& controller, const std::string& text);
    void Event(const char* name, const std::string& controller);
    bool Interrupted() const { return m_Services.interrupted != nullptr && m_Services.interrupted->load(); }
    std::chrono::system_clock::time_point WallNow() const
    {
        return m_Services.wallClock ? m_Services.wallClock() : std::chrono::system_clock::now();
    }

    const station_request& m_Request;
    station_services& m_Services;
    CStation m_Station;
    // One snapshot for every attempt, so a file changed on disk during the run cannot give two
    // controllers different images.
    std::shared_ptr<const image_snapshot> m_Image;
    kv_firmware_header m_Header;
    // Keeps whole lines together when there is no board: Say, Event and the prefixed buffers of
    // all attempts take it.
    std::mutex m_OutputLock;
    CSteadyClock m_SteadyClock;
    // Set before the first attempt starts and reset after the threads are joined, so attempt
    // threads can test it without a lock.
    std::optional<CLiveBoard> m_Board;
    // By controller name, one attempt each. An entry stays here after its thread has ended, until
    // ReapEnded takes it out.
    std::map<std::string, std::unique_ptr<station_attempt>> m_Running;
    // The board's row of each controller still plugged in.
    std::map<std::string, size_t> m_Rows;
    // Attempts whose thread has ended, by controller, for the station's thread to take in.
    std::mutex m_EndedLock;
    std::vector<std::string> m_Ended;
    // One entry per ended attempt, in the order they were taken in; a controller updated on two
    // plug-ins appears twice.
    std::vector<target_outcome> m_Outcomes;
};

EExitCode CStationRun::CheckImage()
{
    // The caller's snapshot wins; the file is read here only when none was given.
    m_Image = m_Request.imageSnapshot != nullptr ? m_Request.imageSnapshot
                                                 : std::make_shared<const image_snapshot>(ReadImageSnapshot(m_Request.image));
    image_check check;
    // An image that did not load skips PrepareUpdate, and `check` keeps its initial values for the
    // verdict test below.
    if (m_Image->status == EImageLoad::Loaded) {
        CHeldImage held(m_Image);
        CNullLog noLog;
        check = JudgeImage(PrepareUpdate({noLog, held}), held.Size());
    }
    if (check.verdict == EImageVerdict::Accepted) {
        // Copied out because `check` is local; Announce takes the version from it.
        m_Header = *check.header;
        return EExitCode::Success;
    }
    const std::string message = TrFormat("{}.", RefusalReason(check, m_Request.image)) + " " +
                                Tr("Nothing was sent to any controller. Pick the .dat firmware file for the Tavisk "
                                   "controller.");
    // Goes to the error stream even with --json, where the result line on the output stream
    // repeats the message for programs.
    m_Services.err << "tavisk-update: " << message << "\n" << std::flush;
    if (m_Request.json)
        WriteJsonLine(m_Services.out, {{"event", "result"},
                                       {"exitCode", ToInt(EExitCode::ImageRefused)},
                                       {"outcome", ExitCodeName(EExitCode::ImageRefused)},
                                       {"message", message},
                                       {"log", ""}});
    return EExitCode::ImageRefused;
}

void CStationRun::Announce()
{
    // Written without the output lock: no attempt thread exists yet.
    if (m_Request.json) {
        WriteJsonLine(m_Services.out, {{"event", "station"},
                                       {"image", m_Request.image.string()},
                                       {"version", VersionText(m_Header.version)},
                                       {"watching", m_Request.watching}});
        return;
    }
    m_Services.out << TrFormat("Station: the image {} (version {}) is checked. Watching {}: plug each controller in "
                               "while holding LB + RB; it is updated once per plug-in. Ctrl-C ends the station.",
                               m_Request.image.string(), VersionText(m_Header.version), m_Request.watching)
                   << "\n"
                   << std::flush;
}

void CStationRun::Say(const std::string& controller, const std::string& text)
{
    // Say and Event complement each other: callers call both, and with --json only Event writes,
    // otherwise only Say, and that only without a board.
    if (m_Request.json || m_Board)
        return;
    // Needed because attempt threads call Say too, while others write through their prefixed
    // buffers.
    const std::lock_guard<std::mutex> guard(m_OutputLock);
    m_Services.out << controller << ": " << text << "\n" << std::flush;
}

void CStationRun::Event(const char* name, const std::string& controller)
{
    if (!m_Request.json)
        return;
    const std::lock_guard<std::mutex> guard(m_OutputLock);
    WriteJsonLine(m_Services.out, {{"event", name}, {"controller", controller}});
}

void CStationRun::UpdateStatus()
{
    if (!m_Board)
        return;
    const station_summary summary = m_Station.Summary();
    // The board counts interrupted attempts as failed: 5 updated, 1 failed and 1 interrupted shows
    // "5 updated, 2 failed". The final summary lists them separately.
    m_Board->SetStatus(TrFormat("{} updated, {} failed, {} updating. Plug in the next controller; Ctrl-C ends "
                                "the station.",
                                summary.updated, summary.failed + summary.interrupted, m_Station.Running()));
}

void CStationRun::Handle(const plug_event& event)
{
    const std::string& name = event.place.name;
    if (event.kind == plug_event::EKind::Arrived) {
        // m_Station decides whether this arrival deserves an attempt; when it says no, the event
        // has no further effect here.
        if (m_Station.Arrived(name))
            Start(event.place);
        return;
    }
    // On false the row and the messages are left alone. A controller pulled out during its update
    // is dealt with in ReapEnded, once its thread no longer reports to that row.
    if (!m_Station.Left(name))
        return;
    // Rows are entered only while there is a board, so finding one implies that m_Board is set.
    if (const auto row = m_Rows.find(name); row != m_Rows.end()) {
        m_Board->RemoveRow(row->second);
        m_Rows.erase(row);
    }
    Say(name, Tr("unplugged"));
    Event("unplugged", name);
}

void CStationRun::Start(const controller_place& place)
{
    auto attempt = std::make_unique<station_attempt>();
    attempt->place = place;
    attempt->outcome.name = place.name;
    attempt->link = m_Services.connect(place);
    if (!attempt->link.connection || !attempt->link.clock) {
        // Nothing to connect through (a name no connection takes): it ends as not found.
        attempt->outcome.code = EExitCode::NoController;
        // Stored although it has no thread, because ReapEnded looks ended names up in m_Running;
        // it tests joinable() for this case. The attempt is then recorded and counted like any
        // other.
        m_Running[place.name] = std::move(attempt);
        const std::lock_guard<std::mutex> guard(m_EndedLock);
        m_Ended.push_back(place.name);
        return;
    }
    // Opened here, on the station's thread, as every controller is opened on one thread.
    attempt->opened = std::make_unique<COpenedConnection>(*attempt->link.connection);
    attempt->opened->OpenNow();
    // Set before the thread starts: the thread clears it as its last step, and a later set would
    // leave the controller marked in use after its attempt.
    m_Services.watcher.SetInUse(place.name, true);
    if (m_Board) {
        // A controller started again without being unplugged still has the row of its last
        // attempt. That row is replaced, so each name has at most one.
        if (const auto row = m_Rows.find(place.name); row != m_Rows.end())
            m_Board->RemoveRow(row->second);
        attempt->row = m_Board->AddRow(place.name);
        m_Rows[place.name] = attempt->row;
    }
    Say(place.name, Tr("plugged in: updating"));
    Event("plugged", place.name);
    // The attempt lives on the heap, so this reference stays valid when its unique_ptr moves into
    // the map and while other entries come and go.
    station_attempt& running = *attempt;
    m_Running[place.name] = std::move(attempt);
    running.thread = std::thread([this, &running] { RunAttempt(running); });
}

// On the attempt's own thread.
void CStationRun::RunAttempt(station_attempt& attempt)
{
    const std::string& name = attempt.place.name;
    flash_request own;
    own.image = m_Request.image;
    // LogFolderName turns characters other than letters, digits, dots and hyphens into underscores
    // and drops the leading ones: "/dev/hidraw3" gives "dev_hidraw3".
    own.logDirectory = m_Request.logDirectory / LogFolderName(name);
    own.ownLogDirectory = m_Request.ownLogDirectory;
    if (m_Services.localTime)
        own.startedAt = m_Services.localTime();
    // Bar becomes Lines here: the board is drawn once for the whole station, and the attempt feeds
    // its row through phaseReport.
    own.progress = m_Request.progress == EProgressStyle::Quiet ? EProgressStyle::Quiet : EProgressStyle::Lines;
    own.json = m_Request.json;
    own.imageSnapshot = m_Image;
    own.station = true;
    IClock& clock = *attempt.link.clock;
    {
        // The buffers are declared before the streams that use them and so outlive them. Both are
        // gone at the end of this block, before the outcome is shown.
        std::unique_ptr<std::streambuf> outLines;
        std::unique_ptr<std::streambuf> errLines;
        if (m_Board) {
            outLines = std::make_unique<CAboveBoardBuffer>(*m_Board, m_Services.out, name);
            errLines = std::make_unique<CAboveBoardBuffer>(*m_Board, m_Services.err, name);
        } else {
            // Only the output stream's buffer is told about JSON; the error stream carries plain
            // prefixed lines in either mode.
            outLines = std::make_unique<CPrefixedLineBuffer>(m_Services.out, m_OutputLock, name, m_Request.json);
            errLines = std::make_unique<CPrefixedLineBuffer>(m_Services.err, m_OutputLock, name, false);
        }
        std::ostream out(outLines.get());
        std::ostream err(errLines.get());
        flash_services services{*attempt.opened, clock, m_Services.language, out, err};
        services.interrupted = m_Services.interrupted;
        services.absenceReason = attempt.link.absenceReason;
        services.openFailureHint = attempt.link.openFailureHint;
        services.logPath = &attempt.outcome.log;
        services.facts = &attempt.facts;
        if (m_Board)
            services.phaseReport = [this, row = attempt.row](EUpdatePhase phase, uint64_t done, uint64_t total) {
                m_Board->Report(row, phase, done, total);
            };
        attempt.started = WallNow();
        // Measured on the controller's own clock, so a change of the system time during the update
        // does not distort the duration.
        const uint64_t start = clock.NowMs();
        attempt.outcome.code = RunFlash(own, services);
        attempt.outcome.elapsedMs = clock.NowMs() - start;
        attempt.ended = WallNow();
    }
    // Every line the attempt wrote is out by now: its outcome shows below the last of them.
    if (m_Board)
        m_Board->Finish(attempt.row, UnplugText(attempt.outcome.code));
    else
        Say(name, UnplugText(attempt.outcome.code));
    {
        // Only the name is handed over. The attempt itself stays in m_Running, which this thread
        // must not touch.
        const std::lock_guard<std::mutex> guard(m_EndedLock);
        m_Ended.push_back(name);
    }
    // Last: a watcher may take this as the sign that the attempt has ended.
    m_Services.watcher.SetInUse(name, false);
}

// Called after the attempt's thread is joined, so its fields are read without a lock. Without a
// recorder it does nothing.
void CStationRun::Record(const station_attempt& attempt)
{
    if (!m_Services.record)
        return;
    station_record record;
    record.started = attempt.started;
    record.ended = attempt.ended;
    record.controllerSerial = attempt.place.serial;
    record.controllerLocation = attempt.place.location;
    record.controllerAddress = attempt.place.address;
    record.devicePath = attempt.place.name;
    record.controllerType = attempt.facts.controllerType;
    record.outcome = ExitCodeName(attempt.outcome.code);
    record.exitCode = ToInt(attempt.outcome.code);
    // Left unset when the attempt gave no failed phase.
    if (attempt.facts.failedPhase)
        record.failedPhase = PhaseKey(*attempt.facts.failedPhase);
    record.failedBlock = attempt.facts.failedBlock;
    record.durationMs = attempt.outcome.elapsedMs;
    record.log = attempt.outcome.log;
    m_Services.record(record);
}

// On the station's thread: the attempts that ended are joined, recorded and counted.
void CStationRun::ReapEnded()
{
    std::vector<std::string> ended;
    {
        const std::lock_guard<std::mutex> guard(m_EndedLock);
        // Swapped out so that the lock is not held during the loop: Start takes the same lock when
        // there is no connection, and would block on itself.
        ended.swap(m_Ended);
    }
    for (const std::string& name : ended) {
        const auto found = m_Running.find(name);
        if (found == m_Running.end())
            continue;
        std::unique_ptr<station_attempt> attempt = std::move(found->second);
        // Erased before Start can run below, since Start enters the new attempt under the same
        // name. The local pointer keeps the old one alive, including the place that Start reads.
        m_Running.erase(found);
        // The name is listed shortly before the thread ends, so this wait is brief. It also lets
        // the thread's SetInUse(false) happen first; otherwise it could undo the SetInUse(true) of
        // a new attempt.
        if (attempt->thread.joinable())
            attempt->thread.join();
        Record(*attempt);
        m_Outcomes.push_back(attempt->outcome);
        // Returns whether the controller is to be updated again, which starts a new attempt at
        // once with the same place.
        const bool again = m_Station.AttemptEnded(name, attempt->outcome.code, attempt->outcome.elapsedMs);
        if (again) {
            Start(attempt->place);
        } else if (!m_Station.Known(name)) {
            // Unplugged while it was updated: its row goes now.
            if (const auto row = m_Rows.find(name); row != m_Rows.end()) {
                // Safe to dereference for the same reason as in Handle: no board, no rows.
                m_Board->RemoveRow(row->second);
                m_Rows.erase(row);
            }
            Say(name, Tr("unplugged"));
            Event("unplugged", name);
        }
    }
}

EExitCode CStationRun::Summarize()
{
    const station_summary summary = m_Station.Summary();
    const EExitCode code = m_Station.ExitCode();
    // Without a median the sentence shows "-", and the JSON result keeps null.
    const std::string median = summary.medianMs ? FormatDuration(*summary.medianMs / 1000) : std::string("-");
    const std::string message = TrFormat("The station ended: {} updated, {} failed, {} interrupted; median time per "
                                         "controller updated {}.",
                                         summary.updated, summary.failed, summary.interrupted, median);
    if (m_Request.json) {
        nlohmann::json controllers = nlohmann::json::array();
        for (const target_outcome& outcome : m_Outcomes)
            controllers.push_back({{"controller", outcome.name},
                                   {"exitCode", ToInt(outcome.code)},
                                   {"outcome", ExitCodeName(outcome.code)},
                                   {"milliseconds", outcome.elapsedMs},
                                   {"log", outcome.log.string()}});
        nlohmann::json result = {{"event", "result"},
                                 {"exitCode", ToInt(code)},
                                 {"outcome", ExitCodeName(code)},
                                 {"message", message},
                                 {"log", ""},
                                 {"updated", summary.updated},
                                 {"failed", summary.failed},
                                 {"interrupted", summary.interrupted},
                                 {"medianMilliseconds", nullptr},
                                 {"controllers", controllers}};
        if (summary.medianMs)
            result["medianMilliseconds"] = *summary.medianMs;
        WriteJsonLine(m_Services.out, result);
        return code;
    }
    // A station that ended before any attempt prints the closing sentence without a table.
    if (!m_Outcomes.empty())
        WriteOutcomeSummary(m_Services.out, m_Outcomes, m_Services.columns ? m_Services.columns() : 0);
    (code == EExitCode::Success ? m_Services.out : m_Services.err) << message << "\n" << std::flush;
    return code;
}

EExitCode CStationRun::Run()
{
    // A refused image ends the run before the opening line, the board or any wait for controllers.
    if (const EExitCode refused = CheckImage(); refused != EExitCode::Success)
        return refused;
    Announce();
    if (m_Request.progress == EProgressStyle::Bar && !m_Request.json) {
        m_Board.emplace(m_Services.out, m_Services.boardClock != nullptr ? *m_Services.boardClock : m_SteadyClock,
                        m_Services.columns, std::vector<std::string>{});
        UpdateStatus();
    }
    while (!Interrupted()) {
        // Returns after at most STATION_WAKE_MS, 250 ms, even with no plug event, so ended
        // attempts and the interrupt flag are looked at regularly. Without an interrupt flag this
        // loop has no end.
        const std::vector<plug_event> changes = m_Services.watcher.Wait(STATION_WAKE_MS);
        // Ended attempts are counted before the new events are handled, so m_Station judges an
        // arrival or a departure with their outcomes known.
        ReapEnded();
        // Looked at again because the flag may have been set during the wait: plug events that
        // came with it must not start new updates.
        if (Interrupted())
            break;
        for (const plug_event& change : changes)
            Handle(change);
        UpdateStatus();
    }
    // Has to precede the last ReapEnded: an attempt started from there would have a thread that
    // nothing joins.
    m_Station.Stop();
    if (!m_Running.empty() && !m_Request.json) {
        const std::string stopping =
            TrFormat("Stopping: {} updates still running end after the exchange in flight; those past the head "
                     "commit finish.",
                     m_Running.size());
        if (m_Board)
            m_Board->PrintAbove(m_Services.err, stopping + "\n");
        else
            m_Services.err << stopping << "\n" << std::flush;
    }
    for (auto& [name, attempt] : m_Running)
        attempt->thread.join();
    // Takes in the attempts that ended during the shutdown, so that they too reach the record and
    // the summary.
    ReapEnded();
    if (m_Board) {
        m_Board->SetStatus("");
        // Closed only now, as attempt threads and ReapEnded use it until here, and before
        // Summarize, which writes straight to the streams.
        m_Board.reset();
    }
    return Summarize();
}

} // namespace

// Blocks the calling thread, which serves as the station's thread, until the run has ended.
EExitCode RunStation(const station_request& request, station_services& services)
{
    CStationRun run(request, services);
    return run.Run();
}

} // namespace tavisk
