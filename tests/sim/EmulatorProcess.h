#pragma once
// tavisk-emulator as a child process of a test, its standard output read for the line that
// says where it listens.
#include "fixtures/ChildProcess.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

constexpr int EMULATOR_WAIT_MS = 10000; // safety bound only

class CEmulatorProcess : public CChildProcess {
public:
    explicit CEmulatorProcess(const std::vector<std::string>& arguments)
        : CChildProcess(TAVISK_EMULATOR_PATH, arguments, STDOUT_FILENO)
    {
    }

    // The first line the emulator prints, without its line end; nothing when it ends first.
    std::optional<std::string> FirstLine() { return ReadLine(EMULATOR_WAIT_MS); }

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
};

// Emulators started at once, each listening on a free loopback port, and the `--device`
// addresses that reach them.
struct started_emulators {
    std::vector<std::unique_ptr<CEmulatorProcess>> processes;
    std::vector<std::string> addresses;
};

// `optionsOf(i)`: the options of emulator i beyond where it listens. Addresses stay empty when
// one of them does not say where it listens.
template <typename TOptionsOf>
started_emulators StartEmulators(int count, TOptionsOf optionsOf)
{
    started_emulators started;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> options{"--listen", "127.0.0.1:0"};
        for (const std::string& option : optionsOf(i))
            options.push_back(option);
        started.processes.push_back(std::make_unique<CEmulatorProcess>(options));
        const std::optional<uint16_t> port = started.processes.back()->ListeningPort();
        if (!port) {
            started.addresses.clear();
            return started;
        }
        started.addresses.push_back("tcp:127.0.0.1:" + std::to_string(*port));
    }
    return started;
}

} // namespace tavisk
