// The walk over the HID interfaces that finds the controller on Windows, against a list of
// interfaces made up for each case.
#include "hid/windows/HidWindowsSearch.h"
#include "tests/hid/CollectionTable.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tavisk {

namespace {

// Drives SearchHidInterfaces with a made-up interface list and checks which path it picks, which
// busy path and error it reports, and which probe it leaves open. The fake keeps one selected
// interface: a successful Enumerate sets it, and the size, detail, probe and open calls then
// answer for it, so the search must select an interface before asking about it. The case rows and
// the shared collection table both feed this fake. Its counters and lists are read once the search
// has returned, while path mismatches are reported during the walk.
constexpr uint16_t VENDOR = 0x1209;
constexpr uint16_t PRODUCT = 0x3208;
constexpr uint32_t FIXED_SIZE = 8;
constexpr uint16_t REPORT = 65;
// The two errors differ so that a case with two held controllers can tell whose error was kept.
constexpr uint32_t SHARING_VIOLATION = 32;
constexpr uint32_t ACCESS_DENIED = 5;

// The defaults describe a free controller: matching identifiers, 65 for both report lengths,
// openable, no read-write error. A case names only what differs, and a path alone makes an
// interface the search should accept. Rows fill the fields by position, so a new field belongs at
// the end: in {path, VENDOR, PRODUCT, true, true} the fourth value is opens and the fifth
// detailAlwaysFails.
struct fake_interface {
    std::u16string path;
    uint16_t vendorId = VENDOR;
    uint16_t productId = PRODUCT;
    bool opens = true;
    bool detailAlwaysFails = false;
    uint16_t inputLength = REPORT;
    uint16_t outputLength = REPORT;
    uint32_t readWriteError = 0; // what opening it for reading and writing gives
    // Left at 0 by the case rows, which still expect such an interface to be found; only the tests
    // about several collections set it.
    uint16_t usagePage = 0;
};

// A collection of the controller's identifiers whose reports have other lengths (gamepad,
// consumer control).
fake_interface Collection(std::u16string path, uint16_t inputLength, uint16_t outputLength)
{
    fake_interface collection{std::move(path)};
    collection.inputLength = inputLength;
    collection.outputLength = outputLength;
    return collection;
}

// The controller's collection, held by another program.
fake_interface Held(std::u16string path, uint32_t error)
{
    fake_interface held{std::move(path)};
    held.readWriteError = error;
    return held;
}

// The report lengths stay at 65, so the identifiers alone have to rule this interface out.
fake_interface Other(std::u16string path)
{
    return fake_interface{std::move(path), 0x046D, 0xC52B};
}

class CFakeInterfaces : public IHidInterfaceList {
public:
    explicit CFakeInterfaces(std::vector<fake_interface> interfaces) : m_Interfaces(std::move(interfaces)) {}

    bool Enumerate(uint32_t index) override
    {
        // Calls that return false count too, so even an empty list costs one.
        ++enumerations;
        // A safety stop for a walk that would never end.
        if (enumerations > 1000 || index >= m_Interfaces.size())
            return false;
        // Changed only on success: after the end of the list the last interface stays selected.
        m_Selected = index;
        return true;
    }
    uint32_t RequiredDetailSize() override
    {
        ++sizeQueries;
        // Two bytes per UTF-16 unit, with one more unit for the terminator. The 9 units of
        // \\?\short need 8 + 10 * 2 = 28 bytes.
        return FIXED_SIZE + static_cast<uint32_t>(m_Interfaces[m_Selected].path.size() + 1) * 2;
    }
    std::optional<std::u16string> Detail(uint32_t recordSize) override
    {
        const fake_interface& selected = m_Interfaces[m_Selected];
        const uint32_t needed = FIXED_SIZE + static_cast<uint32_t>(selected.path.size() + 1) * 2;
        // A record that is too small fails just like a broken interface, so the result alone does
        // not tell whether a larger one would help. In the longer-path case the first interface
        // needs 28 bytes and the second, with 54 units, 8 + 55 * 2 = 118, so a record sized for
        // the first fails on the second.
        if (selected.detailAlwaysFails || recordSize < needed)
            return std::nullopt;
        return selected.path;
    }
    bool OpenProbe(const std::u16string& path) override
    {
        if (!m_Interfaces[m_Selected].opens)
            return false;
        // Catches a path kept from an interface that was selected earlier.
        EXPECT_EQ(path, m_Interfaces[m_Selected].path);
        openProbes.insert(path);
        // CloseProbe takes no path, so the latest one is remembered here. Opening a second probe
        // before closing the first leaves the first in openProbes, where the test sees it.
        m_ProbePath = path;
        return true;
    }
    hid_interface_attributes ProbeAttributes() override
    {
        return {m_Interfaces[m_Selected].vendorId, m_Interfaces[m_Selected].productId};
    }
    hid_interface_capabilities ProbeCapabilities() override
    {
        const fake_interface& selected = m_Interfaces[m_Selected];
        return {selected.inputLength, selected.outputLength, selected.usagePage};
    }
    void CloseProbe() override { openProbes.erase(m_ProbePath); }
    uint32_t TryOpenReadWrite(const std::u16string& path) override
    {
        EXPECT_EQ(path, m_Interfaces[m_Selected].path);
        // Noted before the result is known, so failed attempts are listed too, in the order they
        // were made.
        readWriteOpens.push_back(path);
        return m_Interfaces[m_Selected].readWriteError;
    }

    uint32_t enumerations = 0;
    uint32_t sizeQueries = 0;
    // Probes opened and not yet closed.
    std::set<std::u16string> openProbes;
    std::vector<std::u16string> readWriteOpens;

private:
    std::vector<fake_interface> m_Interfaces;
    uint32_t m_Selected = 0;
    std::u16string m_ProbePath;
};

struct search_case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::vector<fake_interface> interfaces;
    bool found;
    std::u16string path;
    // These two are expected only when nothing is found: the row with a held controller followed
    // by a free one leaves both at their defaults.
    std::u16string busyPath = u"";
    uint32_t busyError = 0;
    std::vector<std::u16string> readWriteOpens = {}; // empty: only the one found, if any
};

class HidSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(HidSearch, FindsTheFirstControllerAndLeavesOnlyItsProbeOpen)
{
    const search_case& c = GetParam();
    CFakeInterfaces interfaces(c.interfaces);

    const hid_search_result result = SearchHidInterfaces(interfaces, VENDOR, PRODUCT, FIXED_SIZE);

    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(result.path, c.path);
    EXPECT_EQ(result.busyPath, c.busyPath);
    EXPECT_EQ(result.busyError, c.busyError);
    std::vector<std::u16string> readWriteOpens = c.readWriteOpens;
    // A row that finds nothing and lists no opens keeps the empty list, which demands that no
    // interface was opened for reading and writing. A row in which a held controller comes before
    // the found one must list both.
    if (readWriteOpens.empty() && c.found)
        readWriteOpens = {c.path};
    EXPECT_EQ(interfaces.readWriteOpens, readWriteOpens) << "only controller collections are opened to read and write";
    // Allows each interface to be selected twice, plus the Enumerate call that reports the end:
    // three interfaces allow 7 calls.
    EXPECT_LE(interfaces.enumerations, 2 * c.interfaces.size() + 1) << "the walk ends";
    if (c.found)
        EXPECT_EQ(interfaces.openProbes, std::set<std::u16string>{c.path});
    else
        EXPECT_TRUE(interfaces.openProbes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HidSearch,
    ::testing::Values(
        search_case{"NoInterfaces", {}, false, u""},
        search_case{"OnlyOtherDevices", {Other(u"\\\\?\\hid#mouse"), Other(u"\\\\?\\hid#keyboard")}, false, u""},
        search_case{"FirstOfTwoControllersWins", {{u"\\\\?\\hid#first"}, {u"\\\\?\\hid#second"}}, true,
                    u"\\\\?\\hid#first"},
        search_case{"OtherProductOfTheVendorIsSkipped",
                    {{u"\\\\?\\hid#same-vendor", VENDOR, 0x0001}, {u"\\\\?\\hid#controller"}}, true,
                    u"\\\\?\\hid#controller"},
        search_case{"LongerPathThanTheFirstIsStillExamined",
                    {Other(u"\\\\?\\short"), {u"\\\\?\\hid#vid_1209&pid_3208#a-much-longer-interface-path"}}, true,
                    u"\\\\?\\hid#vid_1209&pid_3208#a-much-longer-interface-path"},
        search_case{"InterfaceThatCannotBeOpenedIsSkipped",
                    {{u"\\\\?\\hid#busy", VENDOR, PRODUCT, false}, {u"\\\\?\\hid#free"}}, true, u"\\\\?\\hid#free"},
        search_case{"DetailThatAlwaysFailsIsPassedOver",
                    {Other(u"\\\\?\\a"), {u"\\\\?\\hid#broken-detail", VENDOR, PRODUCT, true, true},
                     {u"\\\\?\\hid#next"}},
                    true, u"\\\\?\\hid#next"},
        search_case{"FirstDetailAlwaysFailsToo",
                    {{u"\\\\?\\hid#broken", VENDOR, PRODUCT, true, true}}, false, u""},
        search_case{"GamepadCollectionListedFirstIsPassedOver",
                    {Collection(u"\\\\?\\hid#col01-gamepad", 15, 0), {u"\\\\?\\hid#col02-controller"}}, true,
                    u"\\\\?\\hid#col02-controller"},
        search_case{"ConsumerCollectionAloneIsNoController", {Collection(u"\\\\?\\hid#col03-consumer", 3, 0)}, false,
                    u""},
        search_case{"OutputReportOfAnotherLengthIsPassedOver",
                    {Collection(u"\\\\?\\hid#col01-short-output", REPORT, 33),
                     Collection(u"\\\\?\\hid#col02-short-input", 33, REPORT), {u"\\\\?\\hid#col03"}},
                    true, u"\\\\?\\hid#col03"},
        search_case{"ControllerHeldByAnotherProgramIsBusy",
                    {Other(u"\\\\?\\hid#mouse"), Held(u"\\\\?\\hid#held", SHARING_VIOLATION)}, false, u"",
                    u"\\\\?\\hid#held", SHARING_VIOLATION, {u"\\\\?\\hid#held"}},
        search_case{"FirstReasonOfTwoHeldControllersIsKept",
                    {Held(u"\\\\?\\hid#a", ACCESS_DENIED), Held(u"\\\\?\\hid#b", SHARING_VIOLATION)}, false,
                    u"", u"\\\\?\\hid#a", ACCESS_DENIED, {u"\\\\?\\hid#a", u"\\\\?\\hid#b"}},
        search_case{"HeldControllerThenAFreeOneFindsTheFreeOne",
                    {Held(u"\\\\?\\hid#held", SHARING_VIOLATION), {u"\\\\?\\hid#free"}}, true,
                    u"\\\\?\\hid#free", u"", 0, {u"\\\\?\\hid#held", u"\\\\?\\hid#free"}},
        search_case{"HeldCollectionOfAnotherLengthIsNotReported",
                    {[] {
                        // Collection has no parameter for the read-write error, so it is set
                        // afterwards. The input length of 15 must rule the interface out before it
                        // is opened for reading and writing; otherwise the error would turn up as
                        // busyError and the path in readWriteOpens.
                        fake_interface gamepad = Collection(u"\\\\?\\hid#gamepad", 15, 0);
                        gamepad.readWriteError = SHARING_VIOLATION;
                        return gamepad;
                    }()},
                    false, u""}),
    [](const ::testing::TestParamInfo<search_case>& row) { return std::string(row.param.name); });

// The rule every platform follows: the same table runs against the hidapi enumeration.
TEST(HidSearch, ChoosesTheCollectionTheTableNames)
{
    for (const collection_table_case& c : CollectionTable()) {
        std::vector<fake_interface> interfaces;
        for (size_t i = 0; i < c.collections.size(); ++i) {
            // One character numbers the collection: i = 0 gives col01 and i = 8 gives col09. The
            // paths must differ, since the path is how the chosen collection is recognised below.
            fake_interface collection = Collection(u"\\\\?\\hid#col0" + std::u16string(1, static_cast<char16_t>(u'1' + i)),
                                                   c.collections[i].inputReportLength,
                                                   c.collections[i].outputReportLength);
            collection.usagePage = c.collections[i].usagePage;
            interfaces.push_back(collection);
        }
        CFakeInterfaces list(interfaces);
        const hid_search_result result = SearchHidInterfaces(list, VENDOR, PRODUCT, FIXED_SIZE);
        EXPECT_EQ(result.found, c.chosen >= 0) << c.name;
        // A negative chosen means that no collection fits, so the sign is tested before the value
        // is used as an index.
        const std::u16string expected = c.chosen >= 0 ? interfaces[static_cast<size_t>(c.chosen)].path : u"";
        EXPECT_TRUE(result.path == expected) << c.name;
        EXPECT_EQ(list.openProbes.size(), c.chosen >= 0 ? 1u : 0u) << c.name << ": only the chosen probe stays open";
    }
}

// A gamepad collection of the controller's report length, held by another program, is not
// reported as the busy controller while the vendor-defined one opens.
TEST(HidSearch, TheVendorCollectionIsOpenedEvenAfterAHeldGamepadOne)
{
    // Both collections keep the 65-byte lengths and the controller's identifiers, so only the
    // usage page sets them apart. The held one is listed first: a search that opened collections
    // in list order would put col01 into readWriteOpens.
    fake_interface gamepad = Held(u"\\\\?\\hid#col01", SHARING_VIOLATION);
    gamepad.usagePage = 0x01;
    fake_interface vendor{u"\\\\?\\hid#col02"};
    // Usage pages from 0xFF00 up are vendor-defined in the HID standard; 0x01 is the generic
    // desktop page that gamepads use.
    vendor.usagePage = 0xFF00;
    CFakeInterfaces list({gamepad, vendor});
    const hid_search_result result = SearchHidInterfaces(list, VENDOR, PRODUCT, FIXED_SIZE);
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.path == vendor.path);
    EXPECT_EQ(list.readWriteOpens, std::vector<std::u16string>{vendor.path}) << "the vendor collection is tried first";
}

TEST(HidSearch, TheDetailRecordIsSizedOnceWhilePathsFit)
{
    // The longest path comes first. It has 25 units and needs 8 + 26 * 2 = 60 bytes, while the
    // others need 28 and 20, so one record serves all three. None is the controller, so the walk
    // passes over every one.
    CFakeInterfaces interfaces({Other(u"\\\\?\\hid#a-long-path-first"), Other(u"\\\\?\\hid#b"), Other(u"\\\\?\\c")});
    SearchHidInterfaces(interfaces, VENDOR, PRODUCT, FIXED_SIZE);
    EXPECT_EQ(interfaces.sizeQueries, 1u);
}

} // namespace

} // namespace tavisk
