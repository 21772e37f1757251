#include "app/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tavisk {

QString QtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallQtTranslations(QCoreApplication& application, const ILanguageSource& language, const QString& folder)
{
    // The program itself speaks Chinese (PRC) or English; Qt's windows follow it, not the
    // locale's other settings.
    if (!IsChinese(language))
        return false;
    // qtbase holds what the program shows of Qt: the file dialog, the message boxes' buttons.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace tavisk
