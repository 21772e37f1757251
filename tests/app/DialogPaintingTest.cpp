// The main dialog's drawing decisions: the minimized window's icon and the button's colours.
#include "app/windows/DialogPainting.h"
#include "res/resource.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

constexpr int ICON_SIZE = 32;

// Names a test instance after the name field of its case. GoogleTest takes letters, digits and
// underscores there and needs the names to be unique within a suite.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

struct paint_case {
    const char* name;
    int clientWidth;
    int clientHeight;
    int x;
    int y;
};

class DialogMinimizedPaint : public ::testing::TestWithParam<paint_case> {};

TEST_P(DialogMinimizedPaint, DrawsTheIconCentred)
{
    const paint_case& c = GetParam();
    const icon_position at = MinimizedIconPosition(c.clientWidth, c.clientHeight, ICON_SIZE, ICON_SIZE);
    EXPECT_EQ(at.x, c.x);
    EXPECT_EQ(at.y, c.y);
}

// The expected values fit (client - icon + 1) / 2 in integers: 37 gives 6 / 2 = 3, 40 gives 9 / 2
// = 4, and 20 gives -11 / 2 = -5, where rounding down would give -6.
INSTANTIATE_TEST_SUITE_P(Cases, DialogMinimizedPaint,
                         ::testing::Values(paint_case{"Square36", 36, 36, 2, 2}, paint_case{"Odd37By40", 37, 40, 3, 4},
                                           // Truncated toward zero, not rounded down.
                                           paint_case{"SmallerThanIcon", 20, 31, -5, 0}),
                         CaseName());

struct colour_case {
    const char* name;
    uint32_t kind;
    int controlId;
    bool coloured;
};

class DialogColours : public ::testing::TestWithParam<colour_case> {};

TEST_P(DialogColours, OnlyAStaticRequestFromTheButtonIsBlueOnWhite)
{
    const colour_case& c = GetParam();
    const std::optional<control_colours> colours = ControlColours(c.kind, c.controlId);
    // Stops the case on a mismatch, since the optional is dereferenced below.
    ASSERT_EQ(colours.has_value(), c.coloured);
    if (c.coloured) {
        // Windows colour values are laid out as 0x00BBGGRR, so this is pure blue.
        EXPECT_EQ(colours->text, 0x00FF0000u);
        EXPECT_EQ(colours->background, 0x00FFFFFFu);
    }
}

// The kind is the distance from WM_CTLCOLORMSGBOX: 3 is WM_CTLCOLORBTN and 6 is WM_CTLCOLORSTATIC.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogColours,
    ::testing::Values(colour_case{"StaticFromButton", 6, IDC_USB_UPDATE, true},
                      // A push button asks for button colours and gets the system's.
                      colour_case{"ButtonFromButton", 3, IDC_USB_UPDATE, false},
                      colour_case{"StaticFromInstructions", 6, IDC_INSTRUCTIONS, false}),
    CaseName());

} // namespace

} // namespace tavisk
