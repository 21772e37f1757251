#include "hid/hidapi/HidOpenFailure.h"

#include <cerrno>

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
    default:
        return EHidOpenFailure::Other;
    }
}
