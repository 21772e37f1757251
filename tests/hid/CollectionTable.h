#pragma once
// The collections one device shows under the controller's identifiers, in the platform's order,
// and which one is the controller's. Both the Windows search and the hidapi enumeration are run
// against this one table: both must choose the same collection.
#include "hid/ControllerCollection.h"

#include <vector>

namespace tavisk {

struct collection_table_case {
    const char* name;
    std::vector<hid_collection> collections;
    int chosen; // index into `collections`; -1: none is the controller's
};

inline std::vector<collection_table_case> CollectionTable()
{
    constexpr uint16_t DESKTOP = 0x01; // gamepad, joystick
    constexpr uint16_t CONSUMER = 0x0C;
    constexpr uint16_t VENDOR = 0xFF00;
    constexpr uint16_t R = CONTROLLER_REPORT_BYTES;
    return {
        {"VendorCollectionAlone", {{VENDOR, R, R}}, 0},
        {"GamepadOf65ByteReportsBeforeTheVendorOne", {{DESKTOP, R, R}, {VENDOR, R, R}}, 1},
        {"GamepadAndConsumerBeforeTheVendorOne", {{DESKTOP, 16, 0}, {CONSUMER, 3, 0}, {VENDOR, R, R}}, 2},
        {"UpdateCollectionOnAnotherPage", {{VENDOR + 1, 9, 9}, {DESKTOP, R, R}}, 1},
        {"UndefinedPageOf65ByteReports", {{0, R, R}}, 0},
        {"FirstOfTwoVendorCollections", {{VENDOR, R, R}, {VENDOR + 2, R, R}}, 0},
        {"ShortOutputReportIsNoController", {{VENDOR, R, 33}}, -1},
        {"ShortInputReportIsNoController", {{VENDOR, 33, R}}, -1},
        {"ReportsOneByteTooLong", {{VENDOR, R + 1, R + 1}}, -1},
        {"GamepadAndConsumerOnly", {{DESKTOP, 16, 0}, {CONSUMER, 3, 0}}, -1},
        // Where the platform tells no report lengths, the page decides.
        {"LengthsNotToldOnAVendorPage", {{DESKTOP, 0, 0}, {VENDOR, 0, 0}}, 1},
        {"LengthsNotToldOnTheGamepadPage", {{DESKTOP, 0, 0}}, -1},
        {"ToldLengthsWinOverUntoldOnes", {{DESKTOP, R, R}, {VENDOR, 0, 0}, {VENDOR + 1, R, R}}, 2},
    };
}

} // namespace tavisk
