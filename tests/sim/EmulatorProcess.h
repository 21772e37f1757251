#pragma once
// tavisk-emulator as a child process of a test, its standard output read for the line that
// says where it listens.
#include "fixtures/ChildProcess.h"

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
