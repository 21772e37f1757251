#pragma once
// The messages tavisk-update prints, in the user's language: English in the code, Chinese from
// the compiled catalog (po/zh_CN.po). The language rule of the text table decides, not gettext's
// own choice, so that the command line and the dialog always agree.
#include "update/EndingWords.h"
#include "update/Texts.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace tavisk {

constexpr const char* MESSAGE_DOMAIN = "tavisk-update";

// Binds the catalog and turns translation on when `language` is Chinese. The catalog folder is
// found next to the program first (share/locale beside bin/ once installed, locale/ in the build
// folder), then under the installed prefix.
void ChooseMessageLanguage(const ILanguageSource& language, const std::filesystem::path& program);

// Translation off again (English), for tests.
void UseEnglishMessages();

// The folder whose zh_CN/LC_MESSAGES holds the catalog for the program at `program`; the
// installed prefix's folder when none beside the program does.
std::filesystem::path FindCatalogFolder(const std::filesystem::path& program);

// `english` in the chosen language.
const char* Tr(const char* english);
// Words shared with the windows, which carry their Chinese with them, in the chosen language.
std::string Tr(const said& words);

// `english` in the chosen language with its {} filled in. A translation whose placeholders do
// not fit falls back to the English text rather than failing the message.
template <typename... Args>
std::string TrFormat(fmt::format_string<Args...> english, Args&&... args)
{
    const fmt::string_view text = english;
    const std::string key(text.data(), text.size());
    try {
        return fmt::vformat(Tr(key.c_str()), fmt::make_format_args(args...));
    } catch (const fmt::format_error&) {
        return fmt::vformat(text, fmt::make_format_args(args...));
    }
}

} // namespace tavisk
