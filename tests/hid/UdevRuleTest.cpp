// The udev rule the build generates, read back from the build tree.
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/UdevRule.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tavisk {

namespace {

std::vector<std::string> RuleLines()
{
    std::ifstream file(UdevRuleBuildPath());
    std::vector<std::string> lines;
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

    for (const std::string& part :
         {std::string("KERNEL==\"hidraw*\""), "ATTRS{idVendor}==\"" + fmt::format("{:04x}", CONTROLLER_VENDOR) + "\"",
          "ATTRS{idProduct}==\"" + fmt::format("{:04x}", CONTROLLER_PRODUCT) + "\"", std::string("TAG+=\"uaccess\"")})
        EXPECT_NE(rule.find(part), std::string::npos) << "missing " << part << " in " << rule;
    EXPECT_EQ(rule.find("MODE"), std::string::npos) << "access goes to the logged-in user, not to everyone";
    EXPECT_EQ(rule.find('@'), std::string::npos) << "unconfigured placeholder in " << rule;
}

TEST(UdevRule, PathsAndHintNameTheRule)
{
    const std::string name = UDEV_RULE_FILE_NAME;
    EXPECT_TRUE(UdevRuleBuildPath().ends_with("/udev/" + name));
    EXPECT_TRUE(UdevRuleInstallPath().ends_with("/lib/udev/rules.d/" + name));

    const std::string hint = UdevRuleInstallHint();
    EXPECT_NE(hint.find(UdevRuleBuildPath()), std::string::npos) << hint;
    EXPECT_NE(hint.find("/etc/udev/rules.d/"), std::string::npos) << hint;
    EXPECT_NE(hint.find("udevadm trigger"), std::string::npos) << hint;
}

} // namespace

} // namespace tavisk
