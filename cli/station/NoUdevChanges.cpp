#include "cli/station/UsbWatcher.h"

namespace tavisk {

// Without udev the station looks twice a second instead.
std::unique_ptr<IDeviceChanges> UdevChanges()
{
    return nullptr;
}

} // namespace tavisk
