#pragma once
// The main dialog over a recording view, with a virtual controller behind a gated connection,
// virtual time, a chosen language and a log directory of its own. The test's thread is the
// dialog's user-interface thread.
#include "GatedConnection.h"
#include "fixtures/ForwardingConnection.h"
#include "RecordingDlgView.h"
#include "dialog/UpdateDlg.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "sim/SimulatedConnection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace tavisk {

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log's bytes for these texts: the byte-order mark, then each text's code units.
inline std::vector<uint8_t> LogBytes(std::initializer_list<std::u16string_view> texts)
{
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    for (std::u16string_view text : texts)
        for (char16_t unit : text) {
            bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    return bytes;
}

// The log as text, without its byte-order mark.
inline std::u16string LogText(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

// How a successful update's log ends: the procedure's line, then the attempt's end line.
inline constexpr std::u16string_view SUCCESS_LOG_END =
    u"写入成功\r\n升级结束:success---exitCode:0---device:sim:virtual-controller\r\n";

// Names each case of a table by its `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

constexpr uint16_t LANGUAGE_ENGLISH_US = 0x0409;
constexpr uint16_t LANGUAGE_CHINESE_TAIWAN = 0x0404;
constexpr std::chrono::seconds SAFETY_BOUND{30};

struct dialog_rig_setup {
    controller_config controller{};
    bool present = true;
    uint16_t language = LANGUAGE_ENGLISH_US;
};

class CDialogRig {
public:
    explicit CDialogRig(const dialog_rig_setup& setup = {})
        : language(setup.language), controller(setup.controller), simulated(controller, clock), gate(simulated)
    {
        simulated.SetPresent(setup.present);
    }

    update_dialog_platform Platform()
    {
        update_dialog_platform platform{view, clock, language, LogPath(),
                                        [this] { presenceChecksAtRegistration.push_back(gate.PresenceChecks()); },
                                        {}, {}, [this] { return held.load(); }, [this] { ++releases; }};
        platform.forgetController = [this] { ++forgets; };
        platform.pollWhileAbsent = pollWhileAbsent;
        platform.attemptEnded = [this](const dialog_attempt& attempt) {
            const std::lock_guard<std::mutex> lock(attemptsMutex);
            attempts.push_back(attempt);
        };
        platform.successBoxNamesLog = successBoxNamesLog;
        return platform;
    }

    // Builds the dialog and runs its initialisation, as the modal run would.
    CUpdateDlg& Start()
    {
        dialog = std::make_unique<CUpdateDlg>(Platform(), std::make_unique<CForwardingConnection>(gate));
        dialog->OnInitDialog();
        return *dialog;
    }

    std::filesystem::path WriteImage(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = imageDirectory.Path() / name;
        WriteFileBytes(path, bytes);
        return path;
    }

    // The user clicks the button and picks `image` (or cancels with nothing); false when the
    // button is disabled and cannot be clicked.
    bool ClickAndChoose(const std::optional<std::filesystem::path>& image)
    {
        if (!view.Shown().buttonEnabled)
            return false;
        view.AnswerNextOpenFile(image ? std::optional<std::u16string>(image->u16string()) : std::nullopt);
        dialog->OnUsbUpdateClicked();
        return true;
    }

    // Lets the running update finish and runs what it leaves for the user-interface thread.
    bool FinishUpdate() { return view.RunOneTask(SAFETY_BOUND); }

    void DeviceChange(uintptr_t eventType) { dialog->OnDeviceChange(eventType, 0); }

    recorded_window Shown() const { return view.Shown(); }
    std::filesystem::path LogPath() const { return logDirectory.Path() / "1.txt"; }
    // The dialog holds its log without sharing until it goes: close it, then read the log.
    std::vector<uint8_t> ClosedLogBytes()
    {
        dialog.reset();
        return ReadFileBytes(LogPath());
    }
    std::u16string ClosedLogText()
    {
        dialog.reset();
        return LogText(LogPath());
    }

    CRecordingDlgView view;
    // What the connection's last search says: another program holds the controller.
    std::atomic<bool> held{false};
    // How often the dialog let go of the controller's handles, and of their notification.
    std::atomic<int> releases{0};
    std::atomic<int> forgets{0};
    // The attempts the dialog told the platform of, in order.
    std::mutex attemptsMutex;
    std::vector<dialog_attempt> attempts;
    // No device-change events come for this connection (an emulator's).
    bool pollWhileAbsent = false;
    // The success box says where the log is (the desktop program's).
    bool successBoxNamesLog = false;
    CVirtualClock clock;
    CFixedLanguage language;
    CTempDir logDirectory;
    CTempDir imageDirectory;
    CVirtualController controller;
    CSimulatedConnection simulated;
    CGatedConnection gate;
    // The connection's presence checks so far, each time the dialog registered for notifications.
    std::vector<uint64_t> presenceChecksAtRegistration;
    std::unique_ptr<CUpdateDlg> dialog;
};

} // namespace tavisk
