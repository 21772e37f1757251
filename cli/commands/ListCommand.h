#pragma once
// `tavisk-update list`: every controller attached in update mode, with the type it reports.
#include "cli/devices/DeviceChoice.h"
#include "cli/messages/ExitCodes.h"
#include "hid/Clock.h"
#include "hid/hidapi/HidapiApi.h"

#include <ostream>

namespace tavisk {

// Controllers are listed one per device, however many interfaces each shows: path, type, and the
// serial number where the library gives one. With `json`, one "controller" event each, then the result.
EExitCode RunList(const device_options& options, IClock& clock, std::ostream& out, std::ostream& err,
                  IHidapi& hidapi = SystemHidapi(), bool json = false);

} // namespace tavisk
