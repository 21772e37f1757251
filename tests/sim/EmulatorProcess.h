#pragma once
// tavisk-emulator as a child process of a test: started with arguments, its first line read,
// and always stopped and reaped, with bounded waits.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

constexpr int EMULATOR_WAIT_MS = 10000; // safety bound only

class CEmulatorProcess {
public:
    explicit CEmulatorProcess(std::vector<std::string> arguments)
    {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words{TAVISK_EMULATOR_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        m_Output = output[0];
    }

    ~CEmulatorProcess()
    {
        Stop(SIGKILL);
        if (m_Output >= 0)
            close(m_Output);
    }

    CEmulatorProcess(const CEmulatorProcess&) = delete;
    CEmulatorProcess& operator=(const CEmulatorProcess&) = delete;

    bool Started() const { return m_Pid > 0; }

    // The first line the emulator prints, without its line end; nothing when it ends first.
    std::optional<std::string> FirstLine()
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(EMULATOR_WAIT_MS);
        while (m_Output >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd entry{m_Output, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(m_Output, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return line;
            line.push_back(c);
        }
        return std::nullopt;
    }

    // The port of "listening on HOST:PORT".
    std::optional<uint16_t> ListeningPort()
    {
        const std::optional<std::string> line = FirstLine();
        const std::string prefix = "listening on ";
        if (!line || line->rfind(prefix, 0) != 0)
            return std::nullopt;
        const size_t colon = line->rfind(':');
        return static_cast<uint16_t>(std::stoul(line->substr(colon + 1)));
    }

    // Sends `signal` and reaps the process; its wait status, or nothing when it was not
    // running. A process that does not end in time is killed.
    std::optional<int> Stop(int signal)
    {
        if (m_Pid <= 0)
            return std::nullopt;
        kill(m_Pid, signal);
        std::optional<int> status = Reap(EMULATOR_WAIT_MS);
        if (!status) {
            kill(m_Pid, SIGKILL);
            status = Reap(EMULATOR_WAIT_MS);
        }
        m_Pid = -1;
        return status;
    }

    // Waits for the process to end by itself; its wait status.
    std::optional<int> Wait()
    {
        if (m_Pid <= 0)
            return std::nullopt;
        std::optional<int> status = Reap(EMULATOR_WAIT_MS);
        if (status)
            m_Pid = -1;
        return status;
    }

private:
    std::optional<int> Reap(int withinMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(m_Pid, &status, WNOHANG);
            if (done == m_Pid)
                return status;
            if (done < 0 && errno != EINTR)
                return std::nullopt;
            if (std::chrono::steady_clock::now() >= end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t m_Pid = -1;
    int m_Output = -1;
};
