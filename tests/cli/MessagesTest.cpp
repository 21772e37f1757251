/*
 * Checks that the Chinese catalog covers every message of the template, that the catalog's folder
 * is found from the program's path, and that text is measured in terminal columns. The msgids read
 * from the template go through Tr, and the translations are then formatted with marker values to
 * see that none is lost or repeated. Tr and TrFormat take no language, so the language chosen last
 * is shared state, which the fixture sets before each of its tests and puts back to English after.
 */
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"
#include "fixtures/TempDir.h"

#include <fmt/args.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <vector>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// The msgids of the template, unescaped.
std::vector<std::string> TemplateMessages(const fs::path& pot)
{
    std::ifstream in(pot);
    std::vector<std::string> messages;
    std::string line;
    std::string* current = nullptr;
    const auto unquote = [](const std::string& quoted) {
        std::string text;
        // Takes what stands between the first quote and the line's last character, which must be
        // the closing quote: msgid "a\"b" gives a"b. Only \n changes its letter; after any other
        // backslash the next character is taken as it is.
        for (size_t i = quoted.find('"') + 1; i + 1 < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 2 < quoted.size()) {
                ++i;
                text += quoted[i] == 'n' ? '\n' : quoted[i];
            } else {
                text += quoted[i];
            }
        }
        return text;
    };
    while (std::getline(in, line)) {
        if (line.rfind("msgid ", 0) == 0) {
            messages.push_back(unquote(line));
            // push_back may move the strings, so the pointer is taken anew after each one.
            current = &messages.back();
        } else if (line.rfind('"', 0) == 0 && current != nullptr) {
            *current += unquote(line);
        } else {
            // A msgstr, comment or blank line ends the msgid, so the quoted lines that continue a
            // msgstr aren't joined to it.
            current = nullptr;
        }
    }
    // The template's header entry has an empty msgid and is no message.
    std::erase(messages, std::string());
    return messages;
}

class CChineseMessages : public ::testing::Test {
protected:
    void SetUp() override { ChooseMessageLanguage(CFixedLanguage(LANGUAGE_CHINESE_PRC), TAVISK_UPDATE_PATH); }
    // Runs after a failed ASSERT as well, so later tests don't inherit Chinese.
    void TearDown() override { UseEnglishMessages(); }
};

// A translation that loses, repeats or misnumbers a {} would show the English text instead, or
// a wrong number: every message is translated and carries each of its values exactly once.
TEST_F(CChineseMessages, EveryMessageIsTranslatedWithEachOfItsValues)
{
    const std::vector<std::string> messages = TemplateMessages(TAVISK_MESSAGE_TEMPLATE);
    // Without a lower bound, a template that could not be read would give no messages and the loop
    // would pass with nothing checked.
    ASSERT_GT(messages.size(), 50u);
    for (const std::string& english : messages) {
        const std::string chinese = Tr(english.c_str());
        EXPECT_NE(chinese, english) << "not translated: " << english;
        size_t values = 0;
        for (size_t at = english.find("{}"); at != std::string::npos; at = english.find("{}", at + 2))
            ++values;
        const std::string marks[] = {"<v0>", "<v1>", "<v2>", "<v3>", "<v4>", "<v5>"};
        // Keeps marks[i] below within the array: a message with more than six values stops the
        // test here.
        ASSERT_LE(values, std::size(marks)) << english;
        fmt::dynamic_format_arg_store<fmt::format_context> args;
        for (size_t i = 0; i < values; ++i)
            args.push_back(marks[i]);
        std::string shown;
        // A translation with a broken placeholder, or one that asks for a value beyond those
        // given, makes vformat throw.
        EXPECT_NO_THROW(shown = fmt::vformat(chinese, args)) << english << " -> " << chinese;
        for (size_t i = 0; i < values; ++i) {
            const size_t first = shown.find(marks[i]);
            EXPECT_NE(first, std::string::npos) << marks[i] << " lost: " << chinese;
            // When the mark is missing, first + 1 wraps round to 0 and this search finds nothing
            // either, so a lost value is reported once, as lost.
            EXPECT_EQ(shown.find(marks[i], first + 1), std::string::npos) << marks[i] << " twice: " << chinese;
        }
    }
}

TEST_F(CChineseMessages, ValuesFillTheTranslationAndEnglishStaysAsWritten)
{
    EXPECT_EQ(TrFormat("block {} of {}", 3, 12), "块 3/12");
    UseEnglishMessages();
    EXPECT_EQ(TrFormat("block {} of {}", 3, 12), "block 3 of 12");
    // Not in the catalog: the English text.
    ChooseMessageLanguage(CFixedLanguage(LANGUAGE_CHINESE_PRC), TAVISK_UPDATE_PATH);
    EXPECT_STREQ(Tr("a text nobody translated"), "a text nobody translated");
}

TEST(MessageCatalog, FoundBesideTheInstalledOrTheBuiltProgram)
{
    const CTempDir scratch("catalogs");
    const fs::path& root = scratch.Path();
    const struct {
        const char* name;
        std::vector<const char*> files; // under root; the program is root/usr/bin/tavisk-update
        const char* expected;           // under root, or nullptr for the installed prefix
    } cases[] = {
        {"installed", {"usr/share/locale/zh_CN/LC_MESSAGES/tavisk-update.mo"}, "usr/share/locale"},
        {"build folder", {"usr/locale/zh_CN/LC_MESSAGES/tavisk-update.mo"}, "usr/locale"},
        {"both: the installed one",
         {"usr/locale/zh_CN/LC_MESSAGES/tavisk-update.mo", "usr/share/locale/zh_CN/LC_MESSAGES/tavisk-update.mo"},
         "usr/share/locale"},
        {"none beside", {}, nullptr},
        {"another program's catalog only", {"usr/share/locale/zh_CN/LC_MESSAGES/other.mo"}, nullptr},
        {"a folder in the catalog's place", {"usr/share/locale/zh_CN/LC_MESSAGES/tavisk-update.mo/"}, nullptr},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty tree, or a catalog of the case before could be found. The
        // program file itself is never created; just its path is passed.
        fs::remove_all(root);
        fs::create_directories(root / "usr" / "bin");
        for (const std::string file : c.files) {
            // A trailing slash in the table asks for a folder under the catalog's own name.
            if (file.back() == '/') {
                fs::create_directories(root / file);
            } else {
                fs::create_directories((root / file).parent_path());
                // The temporary stream closes at the end of the statement, so the file is complete
                // before the search.
                std::ofstream(root / file) << "catalog";
            }
        }
        const fs::path found = FindCatalogFolder(root / "usr" / "bin" / "tavisk-update");
        EXPECT_EQ(found, c.expected ? root / c.expected : fs::path(TAVISK_INSTALLED_LOCALEDIR)) << c.name;
    }
}

TEST(DisplayColumns, WideCharactersTakeTwoColumns)
{
    // Columns, not bytes or characters: "（3 块）" is 2 + 1 + 1 + 2 + 2 = 8, as the full-width
    // brackets take two each.
    const struct {
        std::string text;
        size_t columns;
    } cases[] = {
        {"", 0},           {"writing", 7},  {"写入", 4},           {"版本：", 6},
        {"（3 块）", 8},   {"é", 1},        {"\xF0\x9F\x98\x80", 1}, {"a写b", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayColumns(c.text), c.columns) << c.text;
}

} // namespace

} // namespace tavisk
