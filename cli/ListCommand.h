#pragma once
// `tavisk-update list`: every controller attached in update mode, with the type it reports.
#include "cli/DeviceChoice.h"
#include "cli/ExitCodes.h"
#include "hid/Clock.h"

#include <ostream>

EExitCode RunList(const device_options& options, IClock& clock, std::ostream& out, std::ostream& err);
