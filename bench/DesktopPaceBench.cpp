// The desktop program's pace against the command line's, as the controller sees it: the time from
// one data chunk to the next while a virtual controller, served over the emulator link on
// loopback as tavisk-emulator serves it, is updated by
//  - the desktop program: RunDesktopProgram, the very window and update thread of
//    tavisk-update-desktop-emulated, on Qt's offscreen platform, its button clicked, the image
//    chosen in its file dialog and its success box answered as a user would;
//  - the command line: `tavisk-update flash IMAGE --device tcp:...`, the program itself.
// In turns, quiet and then with every core kept busy by spinning processes this bench starts.
// Printed: each update's median and p95 chunk time, then per program the median and p95 of every
// chunk time of its rounds pooled, and the desktop's over the command line's (aim: at most 1.02
// on both). The figures depend on the machine's load: run it on a quiet machine and say how busy
// it was.
// Usage: desktop_pace_bench [ROUNDS]   (default 5; the programs are looked for beside the bench;
// QT_QPA_PLATFORM=xcb with DISPLAY set measures the window on an X server instead)
#include "app/qt/DesktopProgram.h"
#include "hid/tcp/EmulatorLink.h"
#include "sim/ChunkPace.h"
#include "ServedController.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tavisk;

namespace {

namespace fs = std::filesystem;

constexpr int DEFAULT_ROUNDS = 5;
// Safety bounds only: each wait ends as soon as what it waits for has come.
constexpr auto PACE_BOUND = std::chrono::seconds(20);

// Starts `words` with its standard output and error written to `output` (or thrown away).
pid_t Spawn(const std::vector<std::string>& words, const std::string& output = "/dev/null")
{
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The served controller of one update: it keeps the times from one data chunk to the next that
// the update's session brought.
class CPacedController {
public:
    CPacedController()
        : m_Served([this](const CChunkPace& pace) {
              std::lock_guard lock(m_Mutex);
              m_Intervals = pace.IntervalsMs();
              m_PaceCame.notify_all();
          })
    {
    }

    std::optional<emulator_address> Address() const
    {
        return m_Served.Port() != 0 ? std::optional<emulator_address>(emulator_address{"127.0.0.1", m_Served.Port()})
                                    : std::nullopt;
    }
    std::string DeviceText() const { return m_Served.DeviceText(); }
    // The update's chunk times, once its session has ended; nothing within the bound.
    std::optional<std::vector<double>> Intervals()
    {
        std::unique_lock lock(m_Mutex);
        if (!m_PaceCame.wait_for(lock, PACE_BOUND, [this] { return !m_Intervals.empty(); }))
            return std::nullopt;
        return m_Intervals;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_PaceCame;
    std::vector<double> m_Intervals;
    // Last: its thread, which calls the sink above, ends first.
    CServedController m_Served;
};

// Plays the user of the desktop window: clicks USB_Update once the controller is identified,
// chooses the image in the file dialog, answers the success box, then closes the window. It
// reacts to windows being shown rather than polling, so that nothing wakes the window's thread
// during the update that would not wake it for a user.
class CDesktopUser : public QObject {
public:
    explicit CDesktopUser(QString image) : m_Image(std::move(image)) {}

    void Begin()
    {
        m_Boxes.clear();
        QTimer::singleShot(0, this, [this] { ClickWhenReady(); });
    }
    const std::vector<QString>& Boxes() const { return m_Boxes; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* chooser = qobject_cast<QFileDialog*>(watched)) {
            QTimer::singleShot(0, chooser, [this, chooser] {
                chooser->selectFile(m_Image);
                static_cast<QDialog*>(chooser)->accept(); // as its Open button does
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            QTimer::singleShot(0, box, [this, box] {
                m_Boxes.push_back(box->text());
                box->accept();
                // The worker shows the label and ends; the window closes once it has (or now).
                QTimer::singleShot(0, this, [] {
                    if (QWidget* window = Window())
                        window->close();
                });
            });
        }
        return false;
    }

private:
    static QWidget* Window()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->findChild<QPushButton*>(QStringLiteral("updateButton")) != nullptr && widget->isVisible())
                return widget;
        return nullptr;
    }

    void ClickWhenReady()
    {
        QWidget* window = Window();
        QPushButton* button = window ? window->findChild<QPushButton*>(QStringLiteral("updateButton")) : nullptr;
        if (button == nullptr || !button->isEnabled()) {
            QTimer::singleShot(50, this, [this] { ClickWhenReady(); });
            return;
        }
        button->click();
    }

    QString m_Image;
    std::vector<QString> m_Boxes;
};

struct run_result {
    std::optional<std::vector<double>> intervals;
    std::string failure;
    // The desktop's: the processor time its window's thread took, from start to close.
    double windowCpuMs = 0;
};

// The processor time the calling thread has taken so far.
double ThreadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

run_result DesktopUpdate(QApplication& application, CDesktopUser& user)
{
    CPacedController served;
    const std::optional<emulator_address> where = served.Address();
    if (!where)
        return {std::nullopt, "the virtual controller is not served"};
    desktop_program program;
    program.makeConnection = [where](std::function<void(bool)>) -> std::unique_ptr<IControllerConnection> {
        return std::make_unique<CEmulatorLink>(*where);
    };
    user.Begin();
    const double cpuBefore = ThreadCpuMs();
    RunDesktopProgram(application, program);
    const double windowCpuMs = ThreadCpuMs() - cpuBefore;
    if (user.Boxes().size() != 1 || !user.Boxes()[0].startsWith(QStringLiteral("Updated successful!")))
        return {std::nullopt, "the desktop update did not succeed: " +
                                  (user.Boxes().empty() ? std::string("no box") : user.Boxes()[0].toStdString())};
    return {served.Intervals(), "", windowCpuMs};
}

run_result CommandLineUpdate(const fs::path& cliProgram, const fs::path& image, const fs::path& work)
{
    CPacedController served;
    if (!served.Address())
        return {std::nullopt, "the virtual controller is not served"};
    const pid_t cli = Spawn({cliProgram.string(), "flash", image.string(), "--device", served.DeviceText(), "--log",
                             (work / "cli.txt").string()},
                            (work / "cli-output.txt").string());
    if (cli <= 0 || Reap(cli) != 0)
        return {std::nullopt, "tavisk-update flash failed: " + ReadText(work / "cli-output.txt")};
    return {served.Intervals(), ""};
}

// Processes that keep one core each busy until they are killed.
class CBusyCores {
public:
    explicit CBusyCores(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_Pids.push_back(pid);
        }
    }
    ~CBusyCores()
    {
        for (const pid_t pid : m_Pids) {
            kill(pid, SIGKILL);
            Reap(pid);
        }
    }
    CBusyCores(const CBusyCores&) = delete;
    CBusyCores& operator=(const CBusyCores&) = delete;

private:
    std::vector<pid_t> m_Pids;
};

// Nearest rank: the smallest value with at least `fraction` of the values at or below it.
double Percentile(std::vector<double> values, double fraction)
{
    return NearestRankPercentile(std::move(values), fraction);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path cliProgram = here / "tavisk-update";
    const fs::path imageMaker = here / "make-sample-image";
    for (const fs::path& program : {cliProgram, imageMaker})
        if (!fs::exists(program)) {
            std::fprintf(stderr, "desktop_pace_bench: %s is missing; build it first\n", program.c_str());
            return 2;
        }

    char pattern[] = "/tmp/desktop-pace-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 2;
    const fs::path work = pattern;
    // The logs, the ledger and the language: the bench's own, and the same for both programs.
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
    setenv("TAVISK_LEDGER", (work / "ledger.sqlite3").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb with a DISPLAY: an X server's).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path image = work / "firmware.dat";
    if (const pid_t maker = Spawn({imageMaker.string(), image.string()}); maker <= 0 || Reap(maker) != 0) {
        std::fprintf(stderr, "desktop_pace_bench: make-sample-image failed\n");
        return 2;
    }

    QApplication application(argc, argv);
    CDesktopUser user(QString::fromStdString(image.string()));
    application.installEventFilter(&user);

    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    std::printf("desktop_pace_bench: a 64 KiB image, %d rounds of each program in turns, quiet and with %u cores "
                "busy\n",
                rounds, cores);
    int status = 0;
    for (const bool busy : {false, true}) {
        // Every chunk time of every round, pooled per program.
        std::vector<double> desktop;
        std::vector<double> cli;
        {
            std::optional<CBusyCores> load;
            if (busy)
                load.emplace(cores);
            for (int round = 0; round < rounds; ++round) {
                // Each round in the other order, so that neither always runs first.
                for (int turn = 0; turn < 2; ++turn) {
                    const bool desktopTurn = (turn == 0) == (round % 2 == 0);
                    const run_result result =
                        desktopTurn ? DesktopUpdate(application, user) : CommandLineUpdate(cliProgram, image, work);
                    if (!result.intervals) {
                        std::fprintf(stderr, "desktop_pace_bench: %s\n",
                                     result.failure.empty() ? "no chunk times came" : result.failure.c_str());
                        status = 1;
                        continue;
                    }
                    std::vector<double>& pooled = desktopTurn ? desktop : cli;
                    pooled.insert(pooled.end(), result.intervals->begin(), result.intervals->end());
                    std::printf("  %s %-7s median %.3f ms, p95 %.3f ms", busy ? "busy " : "quiet",
                                desktopTurn ? "desktop" : "command", Percentile(*result.intervals, 0.5),
                                Percentile(*result.intervals, 0.95));
                    if (desktopTurn)
                        std::printf(" (the window's thread: %.0f ms of processor time)", result.windowCpuMs);
                    std::printf("\n");
                    std::fflush(stdout);
                }
            }
        }
        const double desktopMedian = Percentile(desktop, 0.5);
        const double cliMedian = Percentile(cli, 0.5);
        const double desktopP95 = Percentile(desktop, 0.95);
        const double cliP95 = Percentile(cli, 0.95);
        std::printf("%s: chunk time median %.3f ms desktop, %.3f ms command line: ratio %.3f; p95 %.3f ms, %.3f ms: "
                    "ratio %.3f (aim: at most 1.02 on both)\n",
                    busy ? "busy cores" : "quiet", desktopMedian, cliMedian,
                    cliMedian > 0 ? desktopMedian / cliMedian : 0.0, desktopP95, cliP95,
                    cliP95 > 0 ? desktopP95 / cliP95 : 0.0);
        std::fflush(stdout);
    }
    application.removeEventFilter(&user);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
