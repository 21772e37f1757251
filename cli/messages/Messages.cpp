#include "cli/messages/Messages.h"

#include "hid/TextEncoding.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <system_error>

namespace tavisk {

namespace {

bool translating = false;

bool HoldsCatalog(const std::filesystem::path& folder)
{
    std::error_code error;
    return std::filesystem::is_regular_file(
        folder / "zh_CN" / "LC_MESSAGES" / (std::string(MESSAGE_DOMAIN) + ".mo"), error);
}

// gettext translates nothing under the C locale; C.UTF-8 (built into the C library) lets it
// when the user's own locale is not installed.
void UseMessageLocale()
{
    const char* chosen = std::setlocale(LC_MESSAGES, "");
    if (chosen == nullptr || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
}

} // namespace

std::filesystem::path FindCatalogFolder(const std::filesystem::path& program)
{
    const std::filesystem::path bin = program.parent_path();
    for (const std::filesystem::path& beside : {bin / ".." / "share" / "locale", bin / ".." / "locale"}) {
        if (HoldsCatalog(beside))
            return beside.lexically_normal();
    }
    return TAVISK_INSTALLED_LOCALEDIR;
}

void ChooseMessageLanguage(const ILanguageSource& language, const std::filesystem::path& program)
{
    translating = IsChinese(language);
    if (!translating)
        return;
    UseMessageLocale();
    // The system's and the libraries' own messages (strerror, libpq) come in the character set
    // of LC_CTYPE, which in "C" turns every Chinese character into '?'; ours are UTF-8.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // The language rule has decided already; a LANGUAGE list of the user's must not undo it.
    ::setenv("LANGUAGE", "zh_CN", 1);
    ::bindtextdomain(MESSAGE_DOMAIN, FindCatalogFolder(program).c_str());
    // The catalog's UTF-8 as it is, whatever the locale's character set.
    ::bind_textdomain_codeset(MESSAGE_DOMAIN, "UTF-8");
}

void UseEnglishMessages()
{
    translating = false;
}

const char* Tr(const char* english)
{
    return translating ? ::dgettext(MESSAGE_DOMAIN, english) : english;
}

std::string Tr(const said& words)
{
    return ToUtf8(translating ? words.chinese : words.english);
}

} // namespace tavisk
