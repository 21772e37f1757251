// The udev rule the build generates, read back from the build tree.
#include "hid/hidapi/ControllerEnumeration.h"
#include "fixtures/TempDir.h"
#include "hid/hidapi/UdevRule.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavisk {

namespace {

// Gives the lines of the generated file that udev would act on, leaving out empty ones and
// comments. A file that can't be opened gives an empty list, so the caller's check for exactly one
// line also catches a missing file and names its path.
std::vector<std::string> RuleLines()
{
    std::ifstream file(UdevRuleBuildPath());
    std::vector<std::string> lines;
    // The test for an empty line has to come first, as the next one looks at the first character.
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

TEST(UdevRule, GivesTheLoggedInUserTheControllerOnly)
{
    const std::vector<std::string> lines = RuleLines();
    ASSERT_EQ(lines.size(), 1u) << "at " << UdevRuleBuildPath();
    const std::string& rule = lines[0];

    // udev compares attributes as text, and the kernel writes USB IDs as four lower-case
    // hexadecimal digits: 0x12 has to appear as "0012", not "12".
    for (const std::string& part :
         {std::string("KERNEL==\"hidraw*\""), "ATTRS{idVendor}==\"" + fmt::format("{:04x}", CONTROLLER_VENDOR) + "\"",
          "ATTRS{idProduct}==\"" + fmt::format("{:04x}", CONTROLLER_PRODUCT) + "\"", std::string("TAG+=\"uaccess\"")})
        EXPECT_NE(rule.find(part), std::string::npos) << "missing " << part << " in " << rule;
    EXPECT_EQ(rule.find("MODE"), std::string::npos) << "access goes to the logged-in user, not to everyone";
    EXPECT_EQ(rule.find('@'), std::string::npos) << "unconfigured placeholder in " << rule;
}

// Checks the file name at the end of both paths, then which of the two the hint tells the user to
// copy.
TEST(UdevRule, PathsAndHintNameTheRule)
{
    const std::string name = UDEV_RULE_FILE_NAME;
    EXPECT_TRUE(UdevRuleBuildPath().ends_with("/udev/" + name));
    EXPECT_TRUE(UdevRuleInstallPath().ends_with("/lib/udev/rules.d/" + name));

    // The hint names the installed rule where there is one, else the built one: both places
    // are given here, so what this machine has installed changes nothing.
    const CTempDir dir("udev-rule");
    // Both paths end in the same file name, so only the folder shows which rule the hint named.
    // Neither file exists yet.
    const std::string installed = (dir.Path() / "installed" / name).string();
    const std::string built = (dir.Path() / "build" / name).string();
    const struct {
        const char* name;
        bool ruleInstalled;
        std::string named;
    } cases[] = {
        {"nothing installed: the built rule", false, built},
        {"installed: the installed rule", true, installed},
    };
    // The order of the cases matters: the first needs the installed rule to be absent, and the
    // second creates it and leaves it there. The built rule is never created, so the hint must
    // name it without it being there.
    for (const auto& c : cases) {
        if (c.ruleInstalled) {
            std::filesystem::create_directories(dir.Path() / "installed");
            std::ofstream(installed) << "rule";
        }
        const std::string hint = UdevRuleInstallHint(installed, built);
        EXPECT_NE(hint.find("sudo install -m 644 " + c.named + " /etc/udev/rules.d/"), std::string::npos)
            << c.name << ": " << hint;
        EXPECT_NE(hint.find("udevadm trigger"), std::string::npos) << c.name << ": " << hint;
    }
    // Without arguments the hint must use the real paths. Both sides look at the same machine, so
    // this holds whether or not a rule is installed on it.
    EXPECT_EQ(UdevRuleInstallHint(), UdevRuleInstallHint(UdevRuleInstallPath(), UdevRuleBuildPath()));
}

} // namespace

} // namespace tavisk
