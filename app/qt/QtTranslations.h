#pragma once
// Qt's own windows (the file dialog's "Look in" and "File name", the buttons' "Cancel") speak
// the program's language: Qt's catalogs from the system's Qt translations folder (Debian's
// qt6-translations-l10n).
#include "update/Texts.h"

#include <QString>

class QCoreApplication;

namespace tavisk {

// Where Qt's catalogs are installed.
QString QtTranslationsFolder();

// Installs Qt's catalog for the program's language on `application`, which keeps it; false when
// the language needs none (English) or none is installed (Qt then speaks English).
bool InstallQtTranslations(QCoreApplication& application, const ILanguageSource& language,
                           const QString& folder = QtTranslationsFolder());

} // namespace tavisk
