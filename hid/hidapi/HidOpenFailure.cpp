/*
 * Sorts a failed open into the reasons the caller acts on, from its errno or, where there is none,
 * from the library's message.
 */
#include "hid/hidapi/HidOpenFailure.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

namespace tavisk {

EHidOpenFailure ClassifyOpenError(int errorNumber)
{
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return EHidOpenFailure::NoPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return EHidOpenFailure::NotFound;
    case EBUSY:
        return EHidOpenFailure::Busy;
    // Includes 0, the value for a failure that came without an errno.
    default:
        return EHidOpenFailure::Other;
    }
}

bool IsExclusiveAccessRefusal(std::string_view message)
{
    std::string lower(message);
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("0xe00002c5") != std::string::npos || lower.find("exclusive access") != std::string::npos;
}

} // namespace tavisk
