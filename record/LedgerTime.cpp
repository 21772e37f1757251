#include "record/LedgerTime.h"

#include <cctype>
#include <chrono>
#include <cstdio>

namespace tavisk {

std::string UtcText(ledger_time when)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    // The milliseconds go before the "Z".
    std::string out(text);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(time.subseconds().count()));
    out.insert(out.size() - 1, fraction);
    return out;
}

namespace {

// `count` digits at `at`, or -1.
int Digits(std::string_view text, size_t at, size_t count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0)
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<ledger_time> ParseUtcText(std::string_view text)
{
    using namespace std::chrono;
    if (text.ends_with('Z'))
        text.remove_suffix(1);
    const int y = Digits(text, 0, 4);
    const int mo = Digits(text, 5, 2);
    const int d = Digits(text, 8, 2);
    if (text.size() < 10 || y < 0 || mo < 0 || d < 0 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok())
        return std::nullopt;
    int h = 0, mi = 0, s = 0, ms = 0;
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || text.size() < 16 || text[13] != ':')
            return std::nullopt;
        h = Digits(text, 11, 2);
        mi = Digits(text, 14, 2);
        size_t end = 16;
        if (text.size() > 16) {
            if (text[16] != ':' || text.size() < 19)
                return std::nullopt;
            s = Digits(text, 17, 2);
            end = 19;
            if (text.size() > 19) {
                if (text[19] != '.' || text.size() != 23)
                    return std::nullopt;
                ms = Digits(text, 20, 3);
                end = 23;
            }
        }
        if (end != text.size() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0)
            return std::nullopt;
    }
    return ledger_time{sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

} // namespace tavisk
