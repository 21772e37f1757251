#pragma once
// The udev rule that lets the user logged in at the computer open the controller on Linux.
#include <string>

namespace tavisk {

constexpr const char* UDEV_RULE_FILE_NAME = "70-tavisk-controller.rules";

// The rule as the build generated it.
std::string UdevRuleBuildPath();

// The rule where `cmake --install` puts it: rules.d in udev's own directory, e.g.
// /usr/lib/udev/rules.d, whatever the install prefix.
std::string UdevRuleInstallPath();

// What to do when the controller is there but may not be opened: the commands that install the
// rule (from wherever it exists on this machine) and the reconnect, one per line, no final newline.
std::string UdevRuleInstallHint();

// The same, looking for the installed rule at `installedRule` and naming `builtRule` when it is
// not there: the paths the machine's own hint looks at, given by a caller (a test).
std::string UdevRuleInstallHint(const std::string& installedRule, const std::string& builtRule);

} // namespace tavisk
