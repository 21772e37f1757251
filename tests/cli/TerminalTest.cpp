// tavisk-update on a pseudo-terminal of a given width: the progress bar must fit it, follow its
// resizes, and one update must print a screenful at most; several controllers share one board
// of a line each. Linux only (forkpty).
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "fixtures/TerminalScreen.h"
#include "sim/EmulatorProcess.h"
#include "sim/HeldController.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

constexpr int UPDATE_WAIT_MS = 120000; // safety bound only
constexpr unsigned short ROWS = 24;

// tavisk-update with its standard output on a pseudo-terminal; its whole output read.
class CTerminalRun {
public:
    CTerminalRun(const std::vector<std::string>& arguments, unsigned short columns)
    {
        winsize size{};
        size.ws_row = ROWS;
        size.ws_col = columns;
        std::vector<std::string> words{TAVISK_UPDATE_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_Pid = forkpty(&m_Master, nullptr, nullptr, &size);
        if (m_Pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~CTerminalRun()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Master >= 0)
            close(m_Master);
    }

    bool Started() const { return m_Pid > 0 && m_Master >= 0; }

    // Reads until `part` has appeared (true) or the output ends.
    bool ReadUntil(const std::string& part)
    {
        while (m_Output.find(part) == std::string::npos) {
            if (!ReadSome())
                return false;
        }
        return true;
    }

    // Writes `text` to the terminal as the program does, behind everything it has written so
    // far, and reads up to it: what comes after was written after this call.
    bool Mark(const std::string& text)
    {
        const int slave = open(ptsname(m_Master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            return false;
        const bool written = write(slave, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(slave);
        return written && ReadUntil(text);
    }

    void Resize(unsigned short columns)
    {
        winsize size{};
        size.ws_row = ROWS;
        size.ws_col = columns;
        ioctl(m_Master, TIOCSWINSZ, &size);
        kill(m_Pid, SIGWINCH);
    }

    // Everything to the end; the exit code.
    int Finish()
    {
        while (ReadSome()) {
        }
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Output() const { return m_Output; }

private:
    bool ReadSome()
    {
        pollfd entry{m_Master, POLLIN, 0};
        if (poll(&entry, 1, UPDATE_WAIT_MS) <= 0)
            return false;
        char buffer[1024];
        const ssize_t got = read(m_Master, buffer, sizeof buffer); // EIO once the child has gone
        if (got <= 0)
            return false;
        m_Output.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t m_Pid = -1;
    int m_Master = -1;
    std::string m_Output;
};

// The widest stretch the terminal shows between line starts (\r, \n), escape sequences left out.
size_t WidestLine(const std::string& output)
{
    size_t widest = 0;
    size_t width = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\r' || c == '\n') {
            width = 0;
        } else if (c == '\x1b') {
            while (i < output.size() && !std::isalpha(static_cast<unsigned char>(output[i])))
                ++i;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) { // one per UTF-8 character
            widest = std::max(widest, ++width);
        }
    }
    return widest;
}

// The output without the line that names the update log: a path is printed whole, to be
// copied, however wide the terminal.
std::string WithoutLogLine(std::string output)
{
    const size_t line = output.find("The update log is at ");
    if (line != std::string::npos)
        output.erase(line, output.find('\n', line) - line);
    return output;
}

struct Terminal : ::testing::Test {
    const CTempDir scratch{"tty"};
    const fs::path dir = scratch.Path();
    fs::path image;

    void SetUp() override
    {
        image = dir / "firmware.dat";
        const std::vector<uint8_t> bytes = MakeImageBytes(16384);
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::string> FlashArguments(uint16_t port) const
    {
        return {"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(port), "--log",
                (dir / "1.txt").string()};
    }
};

TEST_F(Terminal, NoLineIsWiderThanTheTerminalAndOneUpdateFitsOnAScreen)
{
    for (const unsigned short columns : {static_cast<unsigned short>(80), static_cast<unsigned short>(40)}) {
        CEmulatorProcess emulator({"--listen", "127.0.0.1:0"});
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port);
        CTerminalRun run(FlashArguments(*port), columns);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Finish(), 0) << run.Output();
        EXPECT_NE(run.Output().find("Updated successful!"), std::string::npos) << run.Output();
        EXPECT_NE(run.Output().find("The update log is at "), std::string::npos) << run.Output();
        EXPECT_LT(WidestLine(WithoutLogLine(run.Output())), columns) << columns << ":\n" << run.Output();
        EXPECT_LE(static_cast<size_t>(std::count(run.Output().begin(), run.Output().end(), '\n')), ROWS)
            << columns << ":\n" << run.Output();
    }
}

TEST_F(Terminal, TheBarFollowsAResize)
{
    // The terminal is resized while the controller holds back its answer to the 100th write:
    // the update is then known to be running, and every draw after the answer comes after the
    // resize, however fast or slow the machine.
    CHeldController controller(100);
    CTerminalRun run({"flash", image.string(), "--device", controller.Address(), "--log", (dir / "1.txt").string()},
                     100);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(controller.AwaitHeld());
    ASSERT_TRUE(run.Mark("<resized>")) << run.Output();
    ASSERT_NE(run.Output().find("writing"), std::string::npos) << run.Output();
    EXPECT_GE(WidestLine(run.Output()), 40u) << "the bar used the wider terminal before:\n" << run.Output();
    run.Resize(40);
    const size_t resizedAt = run.Output().size();
    controller.Release();
    // From the first redraw after the resize on, every line fits the narrower terminal.
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    const size_t nextRedraw = run.Output().find('\r', resizedAt);
    ASSERT_NE(nextRedraw, std::string::npos);
    EXPECT_LT(WidestLine(WithoutLogLine(run.Output().substr(nextRedraw))), 40u) << run.Output().substr(nextRedraw);
}

// Three controllers at once, one pulled out mid-write: a line each, redrawn in place within the
// terminal's width; what the screen keeps is the failed one's message, the board with every
// outcome, and the summary.
TEST_F(Terminal, SeveralControllersShareOneBoardOfALineEach)
{
    for (const unsigned short columns : {static_cast<unsigned short>(80), static_cast<unsigned short>(40)}) {
        started_emulators emulators = StartEmulators(3, [](int i) {
            return i == 1 ? std::vector<std::string>{"--fault", "3:100:close"} : std::vector<std::string>{};
        });
        const std::vector<std::string>& addresses = emulators.addresses;
        ASSERT_EQ(addresses.size(), 3u);
        std::vector<std::string> arguments{"flash", image.string()};
        for (const std::string& address : addresses)
            arguments.insert(arguments.end(), {"--device", address});
        const std::string home = (dir / "state").string();
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);
        CTerminalRun run(arguments, columns);
        ::unsetenv("XDG_STATE_HOME");
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Finish(), 14) << run.Output();
        EXPECT_NE(run.Output().find("\x1b[3A"), std::string::npos) << "redrawn in place:\n" << run.Output();

        CTerminalScreen screen;
        screen.Feed(run.Output());
        const std::vector<std::string> lines = screen.Lines();
        EXPECT_LE(lines.size(), ROWS) << ::testing::PrintToString(lines);
        const auto board = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(addresses[0].substr(addresses[0].size() - 4)) != std::string::npos &&
                   line.find(": ") == std::string::npos;
        });
        ASSERT_NE(board, lines.end()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_LT(board + static_cast<std::ptrdiff_t>(i), lines.end());
            const std::string& line = *(board + static_cast<std::ptrdiff_t>(i));
            EXPECT_NE(line.find(addresses[i].substr(addresses[i].size() - 4)), std::string::npos) << line;
            EXPECT_NE(line.find(i == 1 ? "failed" : "updated"), std::string::npos) << line;
            EXPECT_LT(WidestLine(line), columns) << line;
        }
        const std::string above = ::testing::PrintToString(std::vector<std::string>(lines.begin(), board));
        EXPECT_NE(above.find(addresses[1] + ": tavisk-update: the connection to the controller was lost"),
                  std::string::npos)
            << above;
        ASSERT_LT(board + 3, lines.end());
        EXPECT_EQ((board + 3)->rfind("controller", 0), 0u) << "the summary follows the board: " << *(board + 3);
    }
}

} // namespace

} // namespace tavisk
