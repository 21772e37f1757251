// Report descriptors as devices send them, crafted item by item: the collections and their report
// lengths that the controller's collection is chosen by.
#include "hid/hidapi/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavisk {

namespace {

using bytes = std::vector<uint8_t>;

// Puts the parts one behind the other. Their order matters: a page, size, count or report ID
// applies to the items that come after it.
bytes Join(std::initializer_list<bytes> parts)
{
    bytes joined;
    for (const bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Short items: prefix (tag << 4 | type << 2 | size code), then the value, little-endian.
const bytes VENDOR_PAGE = {0x06, 0x00, 0xFF};       // Usage Page (0xFF00), two bytes
// 0x05 is tag 0, type 1 (global), one byte of value. A global item stays in force until it is set
// again, even past the end of a collection.
const bytes DESKTOP_PAGE = {0x05, 0x01};            // Usage Page (Generic Desktop)
const bytes CONSUMER_PAGE = {0x05, 0x0C};           // Usage Page (Consumer)
// 0x09 is tag 0, type 2 (local): it holds only up to the next main item, which is why a usage is
// given anew before each collection.
const bytes USAGE_1 = {0x09, 0x01};                 // Usage (1)
const bytes GAMEPAD = {0x09, 0x05};                 // Usage (Game Pad)
// 0xA1 is tag 0xA, type 0 (main), one byte of value.
const bytes APPLICATION = {0xA1, 0x01};             // Collection (Application)
const bytes PHYSICAL = {0xA1, 0x00};                // Collection (Physical)
// No value follows: the size code in the low two bits is 0.
const bytes END = {0xC0};                           // End Collection
const bytes SIZE_8 = {0x75, 0x08};                  // Report Size (8)
const bytes SIZE_1 = {0x75, 0x01};                  // Report Size (1)
const bytes COUNT_64 = {0x95, 0x40};                // Report Count (64)
// With SIZE_8 this makes 15 bytes, with SIZE_1 it would be 15 bits: a count means nothing without
// the size in force.
const bytes COUNT_15 = {0x95, 0x0F};                // Report Count (15)
const bytes COUNT_16 = {0x95, 0x10};                // Report Count (16)
const bytes INPUT = {0x81, 0x02};                   // Input (Data, Variable, Absolute)
const bytes OUTPUT = {0x91, 0x02};                  // Output (Data, Variable, Absolute)
const bytes FEATURE = {0xB1, 0x02};                 // Feature: no input or output report
// Saves the global items, among them page, size, count and report ID; POP brings them back.
// Neither carries a value.
const bytes PUSH = {0xA4};
const bytes POP = {0xB4};
// The items after it belong to the report of this ID, until another ID is set.
bytes ReportId(uint8_t id)
{
    return {0x85, id};
}

// The controller's own collection: 64 bytes each way, no report ID.
const bytes CONTROLLER = Join({VENDOR_PAGE, USAGE_1, APPLICATION, USAGE_1, SIZE_8, COUNT_64, INPUT, USAGE_1, OUTPUT, END});

struct descriptor_case {
    const char* name;
    bytes descriptor;
    // Nothing means that the parser must refuse the descriptor. An empty list is a different
    // answer: a valid descriptor that has no collections.
    std::optional<std::vector<hid_collection>> collections;
};

// A length is the bits of the longest report in that direction, in bytes, plus one for the ID
// byte, which is counted whether or not the descriptor uses IDs. A direction without items has
// length 0.
TEST(ReportDescriptor, GivesEachTopLevelCollectionItsPageAndReportLengths)
{
    // The controller has 64 * 8 = 512 bits, 64 bytes, so 65. The gamepad's 16 * 1 + 15 * 8 = 136
    // bits are 17 bytes, so 18, with no output. Under push, 16 * 1 bits give 3; after the pop the
    // size is 8 again and the output gives 65. The four-byte usage reads 0xFF000001, whose upper
    // half overrides the desktop page. Lengths that don't fit stop at UINT16_MAX.
    const descriptor_case cases[] = {
        {"the controller's collection", CONTROLLER, std::vector<hid_collection>{{0xFF00, 65, 65}}},
        {"with a report ID the ID byte is counted once",
         Join({VENDOR_PAGE, USAGE_1, APPLICATION, ReportId(3), SIZE_8, COUNT_64, INPUT, OUTPUT, END}),
         std::vector<hid_collection>{{0xFF00, 65, 65}}},
        {"a gamepad beside the controller, numbered reports",
         Join({DESKTOP_PAGE, GAMEPAD, APPLICATION, ReportId(1), SIZE_1, COUNT_16, INPUT, SIZE_8, COUNT_15, INPUT, END,
               VENDOR_PAGE, USAGE_1, APPLICATION, ReportId(2), SIZE_8, COUNT_64, INPUT, OUTPUT, END}),
         std::vector<hid_collection>{{0x01, 18, 0}, {0xFF00, 65, 65}}},
        {"the longest of two reports counts",
         Join({VENDOR_PAGE, USAGE_1, APPLICATION, ReportId(1), SIZE_8, COUNT_15, INPUT, ReportId(2), COUNT_64, INPUT,
               OUTPUT, END}),
         std::vector<hid_collection>{{0xFF00, 65, 65}}},
        {"items of a nested collection belong to the top-level one",
         Join({VENDOR_PAGE, USAGE_1, APPLICATION, PHYSICAL, SIZE_8, COUNT_64, INPUT, END, OUTPUT, END}),
         std::vector<hid_collection>{{0xFF00, 65, 65}}},
        {"feature reports are neither input nor output",
         Join({CONSUMER_PAGE, USAGE_1, APPLICATION, SIZE_8, COUNT_64, FEATURE, END}),
         std::vector<hid_collection>{{0x0C, 0, 0}}},
        {"a usage with its page names the collection's page",
         Join({DESKTOP_PAGE, {0x0B, 0x01, 0x00, 0x00, 0xFF}, APPLICATION, SIZE_8, COUNT_64, INPUT, OUTPUT, END}),
         std::vector<hid_collection>{{0xFF00, 65, 65}}},
        {"push and pop restore the report size",
         Join({VENDOR_PAGE, USAGE_1, APPLICATION, SIZE_8, PUSH, SIZE_1, COUNT_16, INPUT, POP, COUNT_64, OUTPUT, END}),
         std::vector<hid_collection>{{0xFF00, 3, 65}}},
        {"a long item is skipped", Join({{0xFE, 0x02, 0x10, 0xAA, 0xBB}, CONTROLLER}),
         std::vector<hid_collection>{{0xFF00, 65, 65}}},
        {"empty", {}, std::vector<hid_collection>{}},
        {"cut inside an item", Join({VENDOR_PAGE, USAGE_1, APPLICATION, {0x95}}), std::nullopt},
        {"cut inside a long item", {0xFE, 0x08, 0x10, 0x00}, std::nullopt},
        {"an end without a collection", Join({END, CONTROLLER}), std::nullopt},
        {"a pop without a push", Join({POP, CONTROLLER}), std::nullopt},
        // 0xFFFFFFFF * 0xFFFFFFFF + 3 * 0xAAAAAB55 bits is 2^64 + 512: wrapped, 64 bytes.
        {"report bits past 2^64 do not wrap to the controller's length",
         Join({VENDOR_PAGE, USAGE_1, APPLICATION, {0x77, 0xFF, 0xFF, 0xFF, 0xFF}, {0x97, 0xFF, 0xFF, 0xFF, 0xFF}, INPUT,
               {0x75, 0x03}, {0x97, 0x55, 0xAB, 0xAA, 0xAA}, INPUT, SIZE_8, COUNT_64, OUTPUT, END}),
         std::vector<hid_collection>{{0xFF00, UINT16_MAX, 65}}},
        {"the largest report one item declares is the longest length",
         Join({VENDOR_PAGE, USAGE_1, APPLICATION, {0x77, 0xFF, 0xFF, 0xFF, 0xFF}, {0x97, 0xFF, 0xFF, 0xFF, 0xFF}, OUTPUT,
               END}),
         std::vector<hid_collection>{{0xFF00, 0, UINT16_MAX}}},
    };
    for (const descriptor_case& c : cases) {
        const std::optional<std::vector<hid_collection>> parsed = ParseReportDescriptor(c.descriptor);
        // Both must have a list or both have none; the comparisons below read through the two
        // optionals.
        ASSERT_EQ(parsed.has_value(), c.collections.has_value()) << c.name;
        if (!parsed)
            continue;
        // Stops before the loop indexes the expected list with the parsed list's size. Collections
        // are compared by position, so they must come in descriptor order.
        ASSERT_EQ(parsed->size(), c.collections->size()) << c.name;
        for (size_t i = 0; i < parsed->size(); ++i) {
            EXPECT_EQ((*parsed)[i].usagePage, (*c.collections)[i].usagePage) << c.name << ", collection " << i;
            EXPECT_EQ((*parsed)[i].inputReportLength, (*c.collections)[i].inputReportLength)
                << c.name << ", collection " << i;
            EXPECT_EQ((*parsed)[i].outputReportLength, (*c.collections)[i].outputReportLength)
                << c.name << ", collection " << i;
        }
    }
}

// A path that leads to no hidraw node must give no collection, not an error or a guess. The second
// path has the form macOS uses for devices, which names no file on Linux.
TEST(ReportDescriptor, ANodeWithoutDescriptorTellsNothing)
{
    EXPECT_FALSE(HidrawCollection("/dev/hidraw-tavisk-none", 0xFF00));
    EXPECT_FALSE(HidrawCollection("IOService:/AppleACPIPlatformExpert/USB", 0xFF00));
}

} // namespace

} // namespace tavisk
