#pragma once
// The walk over the HID interfaces that finds the controller on Windows, apart from the system
// calls it makes, so that its rules can be shown on any machine: an interface counts when it has
// the controller's identifiers and its collection is the controller's by the rule every platform
// follows (hid/ControllerCollection.h: reports of the controller's length, and among several the
// vendor-defined one; a device can show a gamepad or consumer-control collection beside the
// controller's own, under the same identifiers); in that order the first that opens wins; interfaces are
// probed for queries only, so that one held by another program is still recognised and reported
// as busy; interfaces that cannot be probed are skipped; the detail record is sized for the first
// interface and sized anew when a longer path does not fit; and an interface whose detail cannot
// be read even into a record sized for it is passed over rather than asked about for ever.
#include "hid/ControllerCollection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavisk {

struct hid_interface_attributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Report lengths in bytes, report ID included, as the interface's capabilities give them; 0 when
// they cannot be read.
struct hid_interface_capabilities {
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t usagePage = 0; // of the interface's top-level collection
};

// The system's side of the walk (SetupAPI and the HID class driver on Windows).
class IHidInterfaceList {
public:
    virtual ~IHidInterfaceList() = default;
    // Selects the interface at `index` (again, when it was selected before); false past the last one.
    virtual bool Enumerate(uint32_t index) = 0;
    // Bytes the selected interface's detail record needs, path included; 0 when not known.
    virtual uint32_t RequiredDetailSize() = 0;
    // The selected interface's path, read into a detail record of `recordSize` bytes; nothing
    // when it does not fit or the query fails.
    virtual std::optional<std::u16string> Detail(uint32_t recordSize) = 0;
    // Opens the interface for queries only, neither reading nor writing (the probe); false when
    // it cannot be opened even so.
    virtual bool OpenProbe(const std::u16string& path) = 0;
    virtual hid_interface_attributes ProbeAttributes() = 0;
    virtual hid_interface_capabilities ProbeCapabilities() = 0;
    virtual void CloseProbe() = 0;
    // Opens the interface for reading and writing and closes it again: 0 when it opened, else
    // the system's error code (another program holds it, access denied...).
    virtual uint32_t TryOpenReadWrite(const std::u16string& path) = 0;
};

struct hid_search_result {
    bool found = false;
    std::u16string path; // the controller's interface; its probe is left open
    // Nothing found, but a controller interface is there that could not be opened for reading
    // and writing: the first such interface and the system's error code.
    std::u16string busyPath;
    uint32_t busyError = 0;
};

// `detailFixedSize`: the size of the detail record without its path, as the system checks it.
hid_search_result SearchHidInterfaces(IHidInterfaceList& interfaces, uint16_t vendorId, uint16_t productId,
                                      uint32_t detailFixedSize);

} // namespace tavisk
