#include "hid/hidapi/HidOpenFailure.h"

#include <cerrno>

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
    default:
        return EHidOpenFailure::Other;
    }
}

} // namespace tavisk
