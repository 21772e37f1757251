// What the desktop sees of the program: its windows' class is the desktop entry's StartupWMClass,
// its application id the entry's name; Qt's own windows speak Chinese when the program does.
#include "app/qt/DesktopProgram.h"
#include "app/qt/QtTranslations.h"
#include "DesktopTestApplication.h"

#include <QCoreApplication>
#include <QIcon>
#include <QTranslator>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tavisk {

namespace {

// The value of `key` in the desktop entry's main group.
std::string DesktopEntryValue(const std::string& key)
{
    // If the file cannot be opened, the loop reads no line and the result is empty.
    std::ifstream entry(TAVISK_DESKTOP_ENTRY);
    // The key must stand at the start of the line and be followed by the equals sign, so Exec does
    // not match a TryExec line. Group headers are not looked at: the first match in the file wins,
    // which is the main group's value as long as that group comes first and has the key.
    for (std::string line; std::getline(entry, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

TEST(DesktopCitizen, TheWindowsClassIsTheDesktopEntrysStartupWMClass)
{
    EXPECT_EQ(DesktopEntryValue("StartupWMClass"), DESKTOP_WINDOW_CLASS);
    // Only the start of the command is compared, so arguments may follow the program's name.
    EXPECT_EQ(DesktopEntryValue("Exec").substr(0, std::string(DESKTOP_WINDOW_CLASS).size()), DESKTOP_WINDOW_CLASS);
    // The slash makes the whole file name count, not just its ending.
    EXPECT_EQ(std::string(TAVISK_DESKTOP_ENTRY).ends_with(std::string("/") + DESKTOP_ENTRY_ID + ".desktop"), true);

    QApplication& application = DesktopTestApplication();
    // Must come before the checks below, which read application-wide properties.
    PrepareDesktopApplication(application, CFixedLanguage(0x0409));
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), DESKTOP_WINDOW_CLASS);
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), DESKTOP_ENTRY_ID);
    EXPECT_FALSE(QGuiApplication::windowIcon().availableSizes().isEmpty());
}

struct translation_case {
    const char* name;
    uint16_t language;
    // Both the expected return value and the choice of which texts to expect.
    bool installed;
};

class QtTranslations : public ::testing::TestWithParam<translation_case> {};

TEST_P(QtTranslations, QtsOwnWindowsSpeakTheProgramsLanguage)
{
    const translation_case& c = GetParam();
    QApplication& application = DesktopTestApplication();
    EXPECT_EQ(InstallQtTranslations(application, CFixedLanguage(c.language)), c.installed);
    // The file dialog's own labels and the buttons' "Cancel".
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    // The ampersand marks the shortcut key and is part of the text that translations are looked up
    // by.
    const QString fileName = QCoreApplication::translate("QFileDialog", "File &name:");
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    if (c.installed) {
        EXPECT_EQ(lookIn, QStringLiteral("查找范围：")) << lookIn.toStdString();
        // Only the beginning is compared, which leaves the translation free to put its shortcut
        // key after it.
        EXPECT_TRUE(fileName.startsWith(QStringLiteral("文件名"))) << fileName.toStdString();
        EXPECT_EQ(cancel, QStringLiteral("取消")) << cancel.toStdString();
    } else {
        // With no translation installed, translate returns the source text itself.
        EXPECT_EQ(lookIn, QStringLiteral("Look in:"));
        EXPECT_EQ(cancel, QStringLiteral("Cancel"));
    }
    // Translators stay in force for the whole application, so one left over from the Chinese row
    // would break the English row and the test without catalogs. The search finds only translators
    // that have the application as parent. It returns a list of its own, so deleting them inside
    // the loop does not disturb it.
    for (QTranslator* translator : application.findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QtTranslations,
                         ::testing::Values(translation_case{"Chinese", LANGUAGE_CHINESE_PRC, true},
                                           translation_case{"English", 0x0409, false}),
                         [](const ::testing::TestParamInfo<translation_case>& param) { return std::string(param.param.name); });

TEST(QtTranslationsMissing, WithoutQtsCatalogsQtSpeaksEnglish)
{
    QApplication& application = DesktopTestApplication();
    // The language asks for Chinese, so the missing folder is the only reason for the false
    // result.
    EXPECT_FALSE(InstallQtTranslations(application, CFixedLanguage(LANGUAGE_CHINESE_PRC), QStringLiteral("/nonexistent")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

} // namespace

} // namespace tavisk
