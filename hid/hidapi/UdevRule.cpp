#include "hid/hidapi/UdevRule.h"

#include <filesystem>
#include <system_error>

namespace tavisk {

std::string UdevRuleBuildPath()
{
    return TAVISK_UDEV_RULE_BUILD_PATH;
}

std::string UdevRuleInstallPath()
{
    return std::string(TAVISK_UDEV_RULE_INSTALL_DIR) + "/" + UDEV_RULE_FILE_NAME;
}

std::string UdevRuleInstallHint()
{
    return UdevRuleInstallHint(UdevRuleInstallPath(), UdevRuleBuildPath());
}

std::string UdevRuleInstallHint(const std::string& installedRule, const std::string& builtRule)
{
    std::error_code error;
    const std::string& rule = std::filesystem::exists(installedRule, error) ? installedRule : builtRule;
    // udev reads /etc/udev/rules.d whatever prefix the program was installed under; the uaccess
    // tag gives the device to whoever is logged in at the computer itself.
    return "install the udev rule " + std::string(UDEV_RULE_FILE_NAME) + " and reconnect the controller:\n"
           "  sudo install -m 644 " + rule + " /etc/udev/rules.d/\n"
           "  sudo udevadm control --reload-rules\n"
           "  sudo udevadm trigger";
}

} // namespace tavisk
