// The name of the object a Windows updater holds while it has the controller open: one name for
// one device instance however its path is spelled, another for another, always a valid name.
#include "hid/windows/ControllerLockName.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// The expected name below drops the leading prefix and the braced part after the last #, and puts
// the rest in upper case.
constexpr std::u16string_view PATH =
    u"\\\\?\\hid#vid_1209&pid_3208&mi_00#7&2a9b1c3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Cuts each UTF-16 unit to a char so that failures print readably; this is faithful for ASCII
// text.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

TEST(ControllerLockName, IsTheDeviceInstanceMadeSafeForAnObjectName)
{
    EXPECT_EQ(Narrow(ControllerLockName(PATH)),
              "Global\\TaviskUpdate.Controller.HID#VID_1209&PID_3208&MI_00#7&2A9B1C3&0&0000");
}

TEST(ControllerLockName, SpellingsOfOneInstanceShareANameAndOtherInstancesDoNot)
{
    const struct {
        const char* name;
        std::u16string_view path;
        bool same;
    } cases[] = {
        {"upper case", u"\\\\?\\HID#VID_1209&PID_3208&MI_00#7&2A9B1C3&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}",
         true},
        {"the \\\\.\\ prefix", u"\\\\.\\hid#vid_1209&pid_3208&mi_00#7&2a9b1c3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         true},
        {"another collection", u"\\\\?\\hid#vid_1209&pid_3208&mi_00#7&2a9b1c3&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         false},
        {"another controller", u"\\\\?\\hid#vid_1209&pid_3208&mi_00#7&5f00aa1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         false},
    };
    // The rows are compared with the name of PATH, not with a fixed string. The two marked false
    // change a few digits between the second and third #, which is enough to need another name.
    for (const auto& c : cases)
        EXPECT_EQ(ControllerLockName(c.path) == ControllerLockName(PATH), c.same) << c.name;
}

TEST(ControllerLockName, IsAValidNameForAnyPath)
{
    // The two long paths differ in one digit behind 400 equal characters, so a name made by
    // cutting off the end alone could come out the same for both.
    const std::u16string longPath = u"\\\\?\\hid#" + std::u16string(400, u'a') + u"#1&2&0&0000#{guid}";
    const std::u16string otherLongPath = u"\\\\?\\hid#" + std::u16string(400, u'a') + u"#1&2&0&0001#{guid}";
    for (const std::u16string_view path : {std::u16string_view(longPath), std::u16string_view(u"C:\\rig\\device"),
                                           std::u16string_view(u""), PATH}) {
        const std::u16string name = ControllerLockName(path);
        EXPECT_LE(name.size(), MAX_OBJECT_NAME_LENGTH) << Narrow(name);
        // The first 7 characters are the Global prefix with its backslash at index 6, which is
        // allowed; the search starts behind it.
        EXPECT_EQ(name.find(u'\\', 7), std::u16string::npos) << "a backslash past the namespace: " << Narrow(name);
    }
    EXPECT_NE(ControllerLockName(longPath), ControllerLockName(otherLongPath)) << "cut names stay apart";
}

} // namespace

} // namespace tavisk
