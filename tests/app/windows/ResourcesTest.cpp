// The compiled resources of the Windows program against their sources of truth: the string
// table against the shared text table, the dialog template against its description below, and the
// icon, manifest and version information as the program needs them.
#include "update/Texts.h"
#include "res/resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

namespace tavisk {

namespace {

// Dialog template IDD_UPDATE_DIALOG as the program needs it.
struct dialog_item_template {
    // Compared through Upper on both sides, so "Button" here matches the BUTTON that the reader
    // returns for ordinal 0x0080.
    std::u16string_view windowClass;
    int id;
    std::u16string_view text;
    // Position and size are in dialog units, which scale with the dialog's font, not in pixels.
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    // Compared as a whole value, so a bit that the resource compiler adds by default, such as
    // WS_VISIBLE, has to be spelled out here too.
    uint32_t style;
    uint32_t exStyle;
};

// The order is part of the expectation: the test walks this array in step with the compiled items,
// so two swapped entries fail even if each is right in itself.
constexpr dialog_item_template UPDATE_DIALOG_ITEMS[] = {
    {u"msctls_progress32", IDC_PROGRESS, u"", 7, 7, 259, 14, WS_CHILD | WS_VISIBLE | WS_BORDER, 0},
    {u"Button", IDC_USB_UPDATE, TEXT_UPDATE_BUTTON, 7, 128, 259, 23, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     0},
    // The success label starts hidden; initialisation hides it again in any case.
    {u"Static", IDC_STATIC, TEXT_SUCCESS_LABEL_EN, 99, 113, 85, 12, WS_CHILD | WS_GROUP | SS_CENTER, 0},
    {u"Static", IDC_INSTRUCTIONS, TEXT_INSTRUCTIONS_ZH, 7, 23, 259, 82, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0},
};

struct dialog_template {
    uint32_t style;
    uint32_t exStyle;
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    std::u16string_view caption;
    uint16_t pointSize;
    std::u16string_view typeface;
    uint8_t charset;
    // A view, not a copy: the array it refers to must outlive the description, which the static
    // UPDATE_DIALOG_ITEMS does.
    std::span<const dialog_item_template> items; // in tab order
};

// DS_SETFONT does more than style the dialog: with it the compiled header carries size, weight,
// italic, charset and typeface after the caption, and the test reads those fields unconditionally.
constexpr dialog_template UPDATE_DIALOG = {
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    WS_EX_APPWINDOW,
    0,
    0,
    273,
    159,
    u"Tavisk Update v2.16",
    9,
    u"宋体",
    DEFAULT_CHARSET,
    UPDATE_DIALOG_ITEMS,
};

// Gives a view of the resource inside the running executable, with nothing to free; it stays valid
// while the module is loaded. A resource that is not found gives an empty span, which callers must
// rule out before they read.
std::span<const uint8_t> Resource(LPCWSTR type, int id)
{
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    return {bytes, SizeofResource(nullptr, found)};
}

// Reads a compiled dialog template field by field.
class CTemplateReader {
public:
    explicit CTemplateReader(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}

    uint8_t Byte() { return m_Bytes[m_At++]; }
    // Resources are little-endian: the bytes 34 12 read as 0x1234.
    uint16_t Word()
    {
        const uint16_t value = static_cast<uint16_t>(m_Bytes[m_At] | (m_Bytes[m_At + 1] << 8));
        m_At += 2;
        return value;
    }
    uint32_t Dword()
    {
        // The low word is read in its own statement because the operands of | have no fixed order
        // of evaluation, and each Word call moves the position.
        const uint32_t low = Word();
        return low | (uint32_t{Word()} << 16);
    }
    int16_t Short() { return static_cast<int16_t>(Word()); }
    // Consumes the terminating zero as well, so the position ends on the next field; an empty
    // string takes two bytes.
    std::u16string String()
    {
        std::u16string text;
        for (uint16_t c = Word(); c != 0; c = Word())
            text.push_back(static_cast<char16_t>(c));
        return text;
    }
    // A string, or an ordinal (0xFFFF then a number) given as the predefined class it names.
    std::u16string StringOrOrdinal()
    {
        // Looks ahead without moving, so that an ordinary string is still read from its first
        // character. An ordinal takes four bytes in all. A single zero word falls through to
        // String and reads as empty, which is how an absent menu or class appears.
        if (m_Bytes[m_At] == 0xFF && m_Bytes[m_At + 1] == 0xFF) {
            Word();
            switch (Word()) {
            case 0x0080: return u"BUTTON";
            case 0x0082: return u"STATIC";
            default: return u"#ordinal";
            }
        }
        return String();
    }
    // Rounds up to a multiple of four counted from the template's start: 61 becomes 64, and 64
    // stays.
    void AlignToDword() { m_At = (m_At + 3) & ~size_t{3}; }
    bool AtEnd() const { return m_At >= m_Bytes.size(); }

private:
    std::span<const uint8_t> m_Bytes;
    size_t m_At = 0;
};

// Changes ASCII letters only; other characters pass through as they are.
std::u16string Upper(std::u16string_view text)
{
    std::u16string upper(text);
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return upper;
}

TEST(Resources, StringTableIsTheSharedTextTable)
{
    for (int base : {ZH_TEXT_BASE, EN_TEXT_BASE}) {
        for (int id = base; id < base + TEXT_COUNT; ++id) {
            const wchar_t* text = nullptr;
            // Length 0 asks for a pointer to the text inside the resource.
            const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                           reinterpret_cast<LPWSTR>(&text), 0);
            // Text inside the resource is not null-terminated, so the returned length has to bound
            // the copy. An absent string gives length 0 and compares as empty.
            const std::u16string compiled =
                length > 0 ? std::u16string(text, text + length) : std::u16string();
            EXPECT_EQ(compiled, LoadStringById(id)) << "string id " << id;
        }
    }
    const wchar_t* missing = nullptr;
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 251, reinterpret_cast<LPWSTR>(&missing), 0), 0);
    EXPECT_EQ(LoadStringById(251), u"");
}

TEST(Resources, DialogTemplateIsItsDescription)
{
    const dialog_template& expected = UPDATE_DIALOG;
    const std::span<const uint8_t> bytes = Resource(RT_DIALOG, IDD_UPDATE_DIALOG);
    ASSERT_FALSE(bytes.empty());
    // Each read moves the position, so the checks below must follow the binary layout exactly;
    // dropping or swapping one shifts everything after it.
    CTemplateReader reader(bytes);

    EXPECT_EQ(reader.Word(), 1);      // extended template version
    EXPECT_EQ(reader.Word(), 0xFFFF); // extended template signature
    EXPECT_EQ(reader.Dword(), 0u);    // help id
    EXPECT_EQ(reader.Dword(), expected.exStyle);
    EXPECT_EQ(reader.Dword(), expected.style);
    const uint16_t itemCount = reader.Word();
    // Stops the test on a mismatch, because the loop below reads one compiled item for each
    // expected one.
    ASSERT_EQ(itemCount, expected.items.size());
    EXPECT_EQ(reader.Short(), expected.x);
    EXPECT_EQ(reader.Short(), expected.y);
    EXPECT_EQ(reader.Short(), expected.cx);
    EXPECT_EQ(reader.Short(), expected.cy);
    EXPECT_EQ(reader.StringOrOrdinal(), u"");  // no menu
    EXPECT_EQ(reader.StringOrOrdinal(), u"");  // the standard dialog class
    EXPECT_EQ(reader.String(), expected.caption);
    EXPECT_EQ(reader.Word(), expected.pointSize);
    EXPECT_EQ(reader.Word(), 0);  // weight
    EXPECT_EQ(reader.Byte(), 0);  // not italic
    EXPECT_EQ(reader.Byte(), expected.charset);
    EXPECT_EQ(reader.String(), expected.typeface);
    EXPECT_EQ(expected.typeface, u"宋体");

    for (const dialog_item_template& item : expected.items) {
        SCOPED_TRACE(std::to_string(item.id));
        // Each item starts on a four-byte boundary, while the strings and the word before it may
        // end two bytes short of one.
        reader.AlignToDword();
        EXPECT_EQ(reader.Dword(), 0u); // help id
        EXPECT_EQ(reader.Dword(), item.exStyle);
        EXPECT_EQ(reader.Dword(), item.style);
        EXPECT_EQ(reader.Short(), item.x);
        EXPECT_EQ(reader.Short(), item.y);
        EXPECT_EQ(reader.Short(), item.cx);
        EXPECT_EQ(reader.Short(), item.cy);
        // Extended templates store the id in 32 bits; the cast turns 0xFFFFFFFF back into -1.
        EXPECT_EQ(static_cast<int32_t>(reader.Dword()), item.id);
        // Window class names are compared without regard to case (the compiler upper-cases them).
        EXPECT_EQ(Upper(reader.StringOrOrdinal()), Upper(item.windowClass));
        EXPECT_EQ(reader.StringOrOrdinal(), item.text);
        // A zero size means no bytes follow, so the next item begins right after alignment.
        EXPECT_EQ(reader.Word(), 0); // no creation data
    }
}

TEST(Resources, IconHasThreeSizesInTrueColour)
{
    const std::span<const uint8_t> group = Resource(RT_GROUP_ICON, IDR_MAINFRAME);
    ASSERT_GE(group.size(), 6u);
    const uint16_t count = static_cast<uint16_t>(group[4] | (group[5] << 8));
    ASSERT_EQ(count, 3);
    // A six-byte header and fourteen bytes for each image: 6 + 14 * 3 = 48.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* entry = group.data() + 6 + 14 * i;
        // Width and height are one byte each, enough for the sizes expected here.
        sizes.push_back(entry[0]);
        EXPECT_EQ(entry[1], entry[0]);
        EXPECT_EQ(entry[6] | (entry[7] << 8), 32); // bits per pixel
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
    // The directory only lists the images; loading the icon shows that an image behind it can be
    // used.
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)), nullptr);
}

TEST(Resources, ManifestAsksForCommonControlsSixAndDpiAwareness)
{
    // Windows looks for an executable's own manifest under id 1.
    const std::span<const uint8_t> manifest = Resource(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty());
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    // Starting at the closing bracket lets the opening tag carry any attributes, such as a
    // namespace.
    EXPECT_NE(text.find(">true</dpiAware>"), std::string::npos);
}

TEST(Resources, VersionInformationNamesTheProduct)
{
    const std::span<const uint8_t> version = Resource(RT_VERSION, 1);
    ASSERT_FALSE(version.empty());
    // The block mixes binary fields with UTF-16 strings on even offsets, so it can be searched as
    // 16-bit units; hence the size is halved.
    const std::u16string text(reinterpret_cast<const char16_t*>(version.data()), version.size() / 2);
    EXPECT_NE(text.find(u"ProductName"), std::u16string::npos);
    EXPECT_NE(text.find(u"Tavisk Update"), std::u16string::npos);
    EXPECT_NE(text.find(u"TaviskUpdate.exe"), std::u16string::npos);
}

} // namespace

} // namespace tavisk
