/*
 * Walks the bytes of a HID report descriptor item by item and adds up, for each top-level
 * collection and report ID, the bits of its input and output items. The parser carries global,
 * local and nesting state from item to item, and turns the totals into lengths only once the whole
 * descriptor has been read. The sysfs lookup at the end feeds it a hidraw node's descriptor and
 * picks one collection by usage page. Every early exit gives nullopt, never a partial list.
 */
#include "hid/hidapi/ReportDescriptor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace tavisk {

namespace {

// Item types and tags (HID 1.11, 6.2.2).
constexpr uint8_t TYPE_MAIN = 0;
constexpr uint8_t TYPE_GLOBAL = 1;
constexpr uint8_t TYPE_LOCAL = 2;
constexpr uint8_t LONG_ITEM = 0xFE;

constexpr uint8_t MAIN_INPUT = 0x8;
constexpr uint8_t MAIN_OUTPUT = 0x9;
constexpr uint8_t MAIN_COLLECTION = 0xA;
constexpr uint8_t MAIN_END_COLLECTION = 0xC;

constexpr uint8_t GLOBAL_USAGE_PAGE = 0x0;
constexpr uint8_t GLOBAL_REPORT_SIZE = 0x7;
constexpr uint8_t GLOBAL_REPORT_ID = 0x8;
constexpr uint8_t GLOBAL_REPORT_COUNT = 0x9;
constexpr uint8_t GLOBAL_PUSH = 0xA;
constexpr uint8_t GLOBAL_POP = 0xB;

constexpr uint8_t LOCAL_USAGE = 0x0;

// Nested more deeply than this, a descriptor is not one we read.
constexpr size_t MAX_PUSH_DEPTH = 32;

// These values stay in force from item to item until set again. Push and Pop save and restore them
// as one unit.
struct global_state {
    uint16_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// Each report ID is a report of its own, so bits are totalled per ID and the longest one counts,
// not the sum.
struct collection_reports {
    uint16_t usagePage = 0;
    std::map<uint8_t, uint64_t> inputBits;  // by report ID
    std::map<uint8_t, uint64_t> outputBits; // by report ID
};

// A report's bits only grow: a crafted descriptor whose sizes and counts would wrap the total
// round to a plausible length (two items adding up to 2^64 + 512 bits would read as 64 bytes)
// stays at the most instead.
void AddBits(uint64_t& total, uint64_t bits)
{
    total = bits > UINT64_MAX - total ? UINT64_MAX : total + bits;
}

// Rounds up to whole bytes and adds one: 512 bits are 64 bytes and give 65, 513 bits give 66, and
// no bits give 0. The cap at 65534 comes before the addition, so the cast to 16 bits cannot wrap.
uint16_t LongestReport(const std::map<uint8_t, uint64_t>& bits)
{
    uint64_t longest = 0;
    for (const auto& [id, count] : bits)
        longest = std::max(longest, count / 8 + (count % 8 != 0 ? 1 : 0));
    return longest == 0 ? 0 : static_cast<uint16_t>(std::min<uint64_t>(longest, UINT16_MAX - 1) + 1);
}

} // namespace

std::optional<std::vector<hid_collection>> ParseReportDescriptor(std::span<const uint8_t> descriptor)
{
    std::vector<collection_reports> collections;
    std::vector<global_state> pushed;
    global_state global;
    bool usageGiven = false;         // a local usage came before the next main item
    uint32_t firstUsage = 0;         // the first of them: what a collection opened now is
    bool firstUsageExtended = false; // given with its page in the upper 16 bits
    uint32_t depth = 0;

    // At the top of each pass `at` stands on a prefix byte, so every path that goes on must step
    // over the whole item.
    for (size_t at = 0; at < descriptor.size();) {
        const uint8_t prefix = descriptor[at];
        if (prefix == LONG_ITEM) {
            // Long items carry no report layout: skipped by their size.
            if (at + 2 >= descriptor.size())
                return std::nullopt;
            // Three bytes come before the data: prefix, data size, tag. A size byte of 4 moves on
            // by 7; ending exactly at the descriptor's end is fine.
            at += 3 + size_t{descriptor[at + 1]};
            if (at > descriptor.size())
                return std::nullopt;
            continue;
        }
        // The prefix packs size, type and tag. 0x95 has size 1, type 1 and tag 9, a report count
        // with one data byte; size code 3 means four bytes.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > descriptor.size())
            return std::nullopt;
        // Data is little-endian: 06 00 FF sets usage page 0xFF00. An item without data has value
        // 0.
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= uint32_t{descriptor[at + 1 + i]} << (8 * i);
        const auto type = static_cast<uint8_t>((prefix >> 2) & 3);
        const auto tag = static_cast<uint8_t>(prefix >> 4);
        at += 1 + size;

        if (type == TYPE_GLOBAL) {
            switch (tag) {
            case GLOBAL_USAGE_PAGE: global.usagePage = static_cast<uint16_t>(value); break;
            case GLOBAL_REPORT_SIZE: global.reportSize = value; break;
            case GLOBAL_REPORT_ID: global.reportId = static_cast<uint8_t>(value); break;
            case GLOBAL_REPORT_COUNT: global.reportCount = value; break;
            case GLOBAL_PUSH:
                if (pushed.size() == MAX_PUSH_DEPTH)
                    return std::nullopt;
                pushed.push_back(global);
                break;
            case GLOBAL_POP:
                if (pushed.empty())
                    return std::nullopt;
                global = pushed.back();
                pushed.pop_back();
                break;
            default: break;
            }
        } else if (type == TYPE_LOCAL) {
            // Later usages before the same main item are ignored. Only a four-byte usage carries
            // its own page.
            if (tag == LOCAL_USAGE && !usageGiven) {
                usageGiven = true;
                firstUsage = value;
                firstUsageExtended = size == 4;
            }
        } else if (type == TYPE_MAIN) {
            // Widened before multiplying: the product of two 32-bit values fits in 64 bits, but
            // not in 32.
            const uint64_t bits = uint64_t{global.reportSize} * global.reportCount;
            if (tag == MAIN_COLLECTION) {
                // Only the outermost collection gets an entry. Items in nested ones count towards
                // it, through collections.back().
                if (depth == 0) {
                    collection_reports opened;
                    // An extended usage of 0xFF000001 gives page 0xFF00, whatever the global page
                    // is at that moment.
                    opened.usagePage = usageGiven && firstUsageExtended ? static_cast<uint16_t>(firstUsage >> 16)
                                                                        : global.usagePage;
                    collections.push_back(std::move(opened));
                }
                ++depth;
            } else if (tag == MAIN_END_COLLECTION) {
                if (depth == 0)
                    return std::nullopt;
                --depth;
            } else if (depth > 0 && tag == MAIN_INPUT) {
                // A depth above 0 means an entry exists, so back() is valid. Input and output
                // items outside a collection are ignored.
                AddBits(collections.back().inputBits[global.reportId], bits);
            } else if (depth > 0 && tag == MAIN_OUTPUT) {
                AddBits(collections.back().outputBits[global.reportId], bits);
            }
            // Local items last until the next main item.
            usageGiven = false;
            firstUsageExtended = false;
        }
    }

    std::vector<hid_collection> result;
    for (const collection_reports& collection : collections)
        result.push_back({collection.usagePage, LongestReport(collection.inputBits), LongestReport(collection.outputBits)});
    return result;
}

std::optional<hid_collection> HidrawCollection(const std::string& path, uint16_t usagePage)
{
    const std::filesystem::path node(path);
    // The file name is reused below in the sysfs path, so only names directly in /dev that start
    // with "hidraw" go on.
    if (node.parent_path() != "/dev" || node.filename().string().rfind("hidraw", 0) != 0)
        return std::nullopt;
    std::ifstream file(std::filesystem::path("/sys/class/hidraw") / node.filename() / "device" / "report_descriptor",
                       std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::optional<std::vector<hid_collection>> collections = ParseReportDescriptor(bytes);
    if (!collections || collections->empty())
        return std::nullopt;
    // Without a page to match, a choice among several collections would be arbitrary, so only a
    // single one is accepted.
    if (usagePage == 0)
        return collections->size() == 1 ? std::optional(collections->front()) : std::nullopt;
    // When several collections share the page, the first in descriptor order wins.
    for (const hid_collection& collection : *collections)
        if (collection.usagePage == usagePage)
            return collection;
    return std::nullopt;
}

} // namespace tavisk
