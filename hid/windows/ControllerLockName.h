#pragma once
// One controller, one updater on Windows: the name of the kernel object an updater holds while it
// has the controller open. Handles to a HID interface are shared, so the system itself never
// refuses a second dialog or process; the object, named after the controller's device instance,
// does. Plain text work, so that the naming can be shown on any machine.
#include <string>
#include <string_view>

namespace tavisk {

// Kernel object names are at most MAX_PATH characters.
constexpr size_t MAX_OBJECT_NAME_LENGTH = 260;

// "Global\TaviskUpdate.Controller." and the device instance id the interface path carries
// (\\?\hid#vid_1209&pid_3208&mi_00#7&2a9b1c3&0&0000#{4d1e55b2-...} is the instance
// HID\VID_1209&PID_3208&MI_00\7&2A9B1C3&0&0000), upper case, each backslash made '#' (object
// names take none past their namespace). The same for every spelling of one path; a name that
// would be too long keeps its start and ends with a hash of the whole id. Global, so that a
// second user's session meets it too.
std::u16string ControllerLockName(std::u16string_view interfacePath);

} // namespace tavisk
