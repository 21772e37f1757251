#pragma once
// A recording of one program run's wire, as `tavisk-update --record FILE` and the desktop
// program's TAVISK_RECORD make it: the file is created (never over an existing one) and its
// header written before anything is sent; the connection then passes through a recording
// connection; the last line says how the run ended. The front ends say the problems in their
// own words.
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "hid/recording/RecordingConnection.h"
#include "hid/recording/RecordingFile.h"
#include "update/UpdateEnding.h"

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
    std::string command; // "flash", "verify", "info", "desktop"
    std::vector<std::string> arguments; // the command line after the program's name
    std::filesystem::path image;
    std::tm startedAt{};
    // How the user names the file, for the advice when it cannot be made.
    std::string how = "--record FILE";
};

// Why a recording could not be started.
struct recording_problem {
    enum class EWhat { Exists, CannotCreate, CannotWrite };
    EWhat what = EWhat::CannotCreate;
    int systemError = 0; // errno
};

// The image's size and SHA-256 (lower-case hexadecimal); nothing when it cannot be read.
std::optional<recorded_image> DescribeRecordedImage(const std::filesystem::path& image);

class CSessionRecording {
public:
    // Creates the file and writes the header; the problem when it could not.
    std::optional<recording_problem> Start(const record_request& request, const IClock& clock);
    bool Started() const { return m_Started; }
    const std::filesystem::path& Path() const { return m_Path; }

    // The connection the run uses from now on: `inner`, recorded.
    IControllerConnection& Wrap(IControllerConnection& inner,
                                std::function<recorded_device(const std::string& path)> describe = {});

    // The same for a connection handed on to its owner (the desktop program's dialog); it must
    // not outlive this recording. Its last line is not written: the program writes no exit code.
    std::unique_ptr<IControllerConnection> WrapOwned(std::unique_ptr<IControllerConnection> inner,
                                                     std::function<recorded_device(const std::string& path)> describe = {});

    // Writes the last line and closes the file. False when some line could not be written.
    bool Finish(EExitCode code);

private:
    CRecordingFile m_File;
    std::unique_ptr<CRecordingConnection> m_Connection;
    const IClock* m_Clock = nullptr;
    std::filesystem::path m_Path;
    uint64_t m_StartUs = 0;
    bool m_Started = false;
};

} // namespace tavisk
