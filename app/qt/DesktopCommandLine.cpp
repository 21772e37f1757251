/*
 * Scans the arguments in order for a request that text alone can answer, writes that answer to the
 * caller's stream and returns exit code 0. Without such a request it writes nothing and returns an
 * empty optional, which tells the caller to go on and open the window. The help joins a usage
 * line, the shared text in the user's language and the program's own addition, if it has one.
 */
#include "app/qt/DesktopCommandLine.h"

#include <string_view>

namespace tavisk {

namespace {

constexpr const char* HELP_ENGLISH =
    "Update the Tavisk game controller's firmware in a window.\n"
    "\n"
    "Hold LB + RB while plugging the controller in, click USB_Update and choose the .dat\n"
    "firmware image. Each attempt writes a new log in $XDG_STATE_HOME/tavisk-update/\n"
    "(else ~/.local/state/tavisk-update/).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "Qt's own options (-platform, -display...) are accepted too.\n";

constexpr const char* HELP_CHINESE =
    "在窗口中升级 Tavisk 游戏手柄的固件。\n"
    "\n"
    "按住 LB + RB 插入手柄，点击 USB_Update 并选择 .dat 固件文件。每次升级都会在\n"
    "$XDG_STATE_HOME/tavisk-update/（否则 ~/.local/state/tavisk-update/）写入新的日志。\n"
    "\n"
    "选项：\n"
    "  -h, --help     显示本帮助并退出\n"
    "  --version      显示版本并退出\n"
    "也接受 Qt 自己的选项（-platform、-display 等）。\n";

} // namespace

std::optional<int> AnswerInformationRequest(std::span<char* const> arguments, const desktop_program_name& name,
                                            const ILanguageSource& language, std::ostream& out)
{
    const bool chinese = IsChinese(language);
    for (const char* argument : arguments) {
        // A null pointer ends the scan, so a span that takes in argv's terminating null is
        // harmless.
        if (argument == nullptr)
            break;
        const std::string_view word(argument);
        // What follows "--" is no option of ours.
        if (word == "--")
            break;
        // Only the whole word matches, and the first match wins: "--version --help" prints the
        // version alone.
        if (word == "--version") {
            out << name.executable << ' ' << TAVISK_VERSION << '\n';
            return 0;
        }
        if (word == "--help" || word == "-h") {
            out << (chinese ? "用法：" : "Usage: ") << name.executable << " [--help] [--version]\n"
                << (chinese ? HELP_CHINESE : HELP_ENGLISH);
            const char* more = chinese ? name.moreUsageChinese : name.moreUsageEnglish;
            // Null means the program has nothing to add, so the blank separating line is left out
            // too.
            if (more != nullptr)
                out << '\n' << more;
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace tavisk
