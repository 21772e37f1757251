// The walk over the HID interfaces that finds the controller on Windows, against a list of
// interfaces made up for each case.
#include "hid/HidWindowsSearch.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

constexpr uint16_t VENDOR = 0x1209;
constexpr uint16_t PRODUCT = 0x3208;
constexpr uint32_t FIXED_SIZE = 8;

struct fake_interface {
    std::u16string path;
    uint16_t vendorId = VENDOR;
    uint16_t productId = PRODUCT;
    bool opens = true;
    bool detailAlwaysFails = false;
};

fake_interface Other(std::u16string path)
{
    return fake_interface{std::move(path), 0x046D, 0xC52B};
}

class CFakeInterfaces : public IHidInterfaceList {
public:
    explicit CFakeInterfaces(std::vector<fake_interface> interfaces) : m_Interfaces(std::move(interfaces)) {}

    bool Enumerate(uint32_t index) override
    {
        ++enumerations;
        // A safety stop for a walk that would never end.
        if (enumerations > 1000 || index >= m_Interfaces.size())
            return false;
        m_Selected = index;
        return true;
    }
    uint32_t RequiredDetailSize() override
    {
        ++sizeQueries;
        return FIXED_SIZE + static_cast<uint32_t>(m_Interfaces[m_Selected].path.size() + 1) * 2;
    }
    std::optional<std::u16string> Detail(uint32_t recordSize) override
    {
        const fake_interface& selected = m_Interfaces[m_Selected];
        const uint32_t needed = FIXED_SIZE + static_cast<uint32_t>(selected.path.size() + 1) * 2;
        if (selected.detailAlwaysFails || recordSize < needed)
            return std::nullopt;
        return selected.path;
    }
    bool OpenProbe(const std::u16string& path) override
    {
        if (!m_Interfaces[m_Selected].opens)
            return false;
        EXPECT_EQ(path, m_Interfaces[m_Selected].path);
        openProbes.insert(path);
        m_ProbePath = path;
        return true;
    }
    hid_interface_attributes ProbeAttributes() override
    {
        return {m_Interfaces[m_Selected].vendorId, m_Interfaces[m_Selected].productId};
    }
    void CloseProbe() override { openProbes.erase(m_ProbePath); }

    uint32_t enumerations = 0;
    uint32_t sizeQueries = 0;
    std::set<std::u16string> openProbes;

private:
    std::vector<fake_interface> m_Interfaces;
    uint32_t m_Selected = 0;
    std::u16string m_ProbePath;
};

struct search_case {
    const char* name;
    std::vector<fake_interface> interfaces;
    bool found;
    std::u16string path;
};

class HidSearch : public ::testing::TestWithParam<search_case> {};

TEST_P(HidSearch, FindsTheFirstControllerAndLeavesOnlyItsProbeOpen)
{
    const search_case& c = GetParam();
    CFakeInterfaces interfaces(c.interfaces);

    const hid_search_result result = SearchHidInterfaces(interfaces, VENDOR, PRODUCT, FIXED_SIZE);

    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(result.path, c.path);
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
                    {{u"\\\\?\\hid#broken", VENDOR, PRODUCT, true, true}}, false, u""}),
    [](const ::testing::TestParamInfo<search_case>& row) { return std::string(row.param.name); });

TEST(HidSearch, TheDetailRecordIsSizedOnceWhilePathsFit)
{
    CFakeInterfaces interfaces({Other(u"\\\\?\\hid#a-long-path-first"), Other(u"\\\\?\\hid#b"), Other(u"\\\\?\\c")});
    SearchHidInterfaces(interfaces, VENDOR, PRODUCT, FIXED_SIZE);
    EXPECT_EQ(interfaces.sizeQueries, 1u);
}

} // namespace
