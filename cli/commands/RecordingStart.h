#pragma once
// --record FILE on flash, verify and info: the recording's file is created (never over an
// existing one) and its header written before anything is sent; the command's connection then
// passes through a recording connection; the last line says how the command ended.
#include "cli/messages/ExitCodes.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "hid/recording/RecordingConnection.h"
#include "hid/recording/RecordingFile.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

struct record_request {
    std::filesystem::path file;
    std::string command; // "flash", "verify", "info"
    std::vector<std::string> arguments; // the command line after the program's name
    std::filesystem::path image;
    std::tm startedAt{};
    // How the user names the file, for the advice when it cannot be made.
    std::string how = "--record FILE";
};

// The image's size and SHA-256 (lower-case hexadecimal); nothing when it cannot be read.
std::optional<recorded_image> DescribeImage(const std::filesystem::path& image);

class CCommandRecording {
public:
    // Creates the file and writes the header. False, with `message` saying what failed and what
    // to do, when the file exists already or cannot be created.
    bool Start(const record_request& request, const IClock& clock, std::string& message);
    bool Started() const { return m_Started; }

    // The connection the command uses from now on: `inner`, recorded.
    IControllerConnection& Wrap(IControllerConnection& inner,
                                std::function<recorded_device(const std::string& path)> describe = {});

    // The same for a connection handed on to its owner (the desktop program's dialog); it must
    // not outlive this recording. Its last line is not written: the program writes no exit code.
    std::unique_ptr<IControllerConnection> WrapOwned(std::unique_ptr<IControllerConnection> inner,
                                                     std::function<recorded_device(const std::string& path)> describe = {});

    // Writes the last line. A warning for the user when some line could not be written, else empty.
    std::string Finish(EExitCode code);

private:
    CRecordingFile m_File;
    std::unique_ptr<CRecordingConnection> m_Connection;
    const IClock* m_Clock = nullptr;
    std::filesystem::path m_Path;
    uint64_t m_StartUs = 0;
    bool m_Started = false;
    bool m_HeaderFailed = false;
};

} // namespace tavisk
