// --help and --version are answered on standard output before Qt starts, in the user's language;
// any other argument opens the window (Qt takes its own).
#include "app/qt/DesktopCommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tavisk {

namespace {

// Feeds argument lists to AnswerInformationRequest and checks its exit code and the text it writes
// to a stream. Each row gives the arguments, the language and what the answer should start with
// and contain. A row without an expected start demands the opposite: no exit code and no output,
// which tells the caller to go on and open the window.
constexpr uint16_t LANGUAGE_ENGLISH = 0x0409;

struct answer_case {
    const char* name;
    std::vector<std::string> arguments;
    uint16_t language;
    // Empty: the window opens, nothing is written.
    std::string startsWith;
    std::string contains;
};

class DesktopCommandLine : public ::testing::TestWithParam<answer_case> {};

TEST_P(DesktopCommandLine, AnswersHelpAndVersionOnlyOnStandardOutput)
{
    const answer_case& c = GetParam();
    // The row is const, but argv needs writable characters, so the words are copied. The pointers
    // in argv lead into this copy, which must not change or go away before the call.
    std::vector<std::string> words = c.arguments;
    // Holds the arguments alone, without the program's name in front, so a row with no arguments
    // gives an empty list.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    std::ostringstream out;
    const desktop_program_name name{"tavisk-update-desktop-emulated", "TAVISK_DEVICE names the emulator.\n",
                                    "TAVISK_DEVICE 指明模拟器。\n"};
    const std::optional<int> code = AnswerInformationRequest(argv, name, CFixedLanguage(c.language), out);
    if (c.startsWith.empty()) {
        EXPECT_FALSE(code.has_value());
        EXPECT_EQ(out.str(), "");
        // Leaves before the checks below, which need an exit code.
        return;
    }
    // Stops the test here when there is no code, since the next line dereferences it.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    // Output shorter than the expected start gives a shorter string and a plain mismatch, not an
    // exception.
    EXPECT_EQ(out.str().substr(0, c.startsWith.size()), c.startsWith) << out.str();
    EXPECT_NE(out.str().find(c.contains), std::string::npos) << out.str();
}

// The rows also fix where a request counts: --version is answered after Qt's -platform offscreen,
// but --help after a bare -- is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopCommandLine,
    ::testing::Values(
        answer_case{"Version", {"--version"}, LANGUAGE_ENGLISH, "tavisk-update-desktop-emulated " TAVISK_VERSION "\n", "\n"},
        answer_case{"Help", {"--help"}, LANGUAGE_ENGLISH, "Usage: tavisk-update-desktop-emulated [--help] [--version]\n",
                    "TAVISK_DEVICE names the emulator."},
        answer_case{"ShortHelp", {"-h"}, LANGUAGE_ENGLISH, "Usage: ", "--version      show the version and exit"},
        answer_case{"HelpInChinese", {"--help"}, LANGUAGE_CHINESE_PRC, "用法：tavisk-update-desktop-emulated", "TAVISK_DEVICE 指明模拟器。"},
        answer_case{"AfterQtsOwnOptions", {"-platform", "offscreen", "--version"}, LANGUAGE_ENGLISH, "tavisk-update-desktop", "2."},
        answer_case{"NothingAsked", {}, LANGUAGE_ENGLISH, "", ""},
        answer_case{"QtsOptionsOnly", {"-platform", "xcb"}, LANGUAGE_ENGLISH, "", ""},
        answer_case{"AfterTheEndOfOptions", {"--", "--help"}, LANGUAGE_ENGLISH, "", ""}),
    [](const ::testing::TestParamInfo<answer_case>& param) { return std::string(param.param.name); });

} // namespace

} // namespace tavisk
