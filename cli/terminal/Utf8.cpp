/*
 * Measures and shortens UTF-8 text by terminal columns instead of bytes. CharAt decodes one
 * character and gives both the bytes to step over and the columns to add, and all the measuring
 * below rests on it. The cutting functions move by whole characters, so a cut lands between two of
 * them. HangingText wraps words by the same measure, and nothing here keeps state between calls.
 */
#include "cli/terminal/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

namespace tavisk {

namespace {

// The length in bytes of the UTF-8 character at `text[i]`, and the columns it takes.
struct utf8_char {
    size_t length;
    size_t columns;
};

// `i` must be below `text.size()`. The length is then at least 1, which is what makes the callers'
// loops move forward.
utf8_char CharAt(std::string_view text, size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length; the bytes left cap it, so a character cut off at the end of
    // the text is not read past it.
    const size_t length = std::min<size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, text.size() - i);
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E4 BD
    // A0 starts as 0x4, grows to 0x13D, then to 0x4F60, which is wide.
    uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    // Hangul, CJK and the full-width forms take two columns.
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
    return {length, wide ? 2u : 1u};
}

} // namespace

size_t DisplayColumns(std::string_view text)
{
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        const utf8_char c = CharAt(text, i);
        columns += c.columns;
        i += c.length;
    }
    return columns;
}

std::string FitColumns(std::string_view text, size_t columns)
{
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        const utf8_char c = CharAt(text, i);
        // A wide character that would straddle the limit is left out, so the result may be one
        // column short of `columns`.
        if (used + c.columns > columns)
            break;
        used += c.columns;
        i += c.length;
    }
    return std::string(text.substr(0, i));
}

std::string TailColumns(const std::string& text, size_t columns)
{
    constexpr const char* ELLIPSIS = "\xe2\x80\xa6";
    if (DisplayColumns(text) <= columns)
        return text;
    // Not even the ellipsis fits in zero columns.
    if (columns == 0)
        return {};
    // From the end, as many whole characters as fit beside the ellipsis.
    std::vector<utf8_char> chars;
    // Lengths can be read only from lead bytes, so the characters are collected forwards first and
    // then walked backwards.
    for (size_t i = 0; i < text.size();) {
        chars.push_back(CharAt(text, i));
        i += chars.back().length;
    }
    size_t start = text.size();
    // Starts at 1 for the ellipsis: "abcdef" in 4 columns takes f, e and d and gives "…def".
    size_t used = 1;
    for (auto c = chars.rbegin(); c != chars.rend() && used + c->columns <= columns; ++c) {
        used += c->columns;
        start -= c->length;
    }
    return ELLIPSIS + text.substr(start);
}

std::string MiddleCut(const std::string& text, size_t columns)
{
    // Under three columns there is no room for a start, an ellipsis and an end, so only the start
    // is kept.
    if (DisplayColumns(text) <= columns || columns < 3)
        return DisplayColumns(text) <= columns ? text : FitColumns(text, columns);
    // With 10 columns the front gets 4 and the tail 6, ellipsis included. The text is wider than
    // `columns`, so TailColumns is sure to cut and to add the ellipsis.
    const size_t front = (columns - 1) / 2;
    // TailColumns leads with the ellipsis itself.
    return FitColumns(text, front) + TailColumns(text, columns - front);
}

std::string HangingText(const std::string& head, const std::string& text, size_t column, size_t width)
{
    std::string out;
    std::string line = head.empty() ? std::string() : "  " + head;
    // The extra column is the space between head and text: "name" with its indent takes 6, so it
    // shares the line from column 7 on.
    if (!line.empty() && DisplayColumns(line) + 1 > column && !text.empty()) {
        out += line + "\n";
        line.clear();
    }
    const auto startLine = [&] {
        const size_t shown = DisplayColumns(line);
        line.append(column > shown ? column - shown : shown == 0 ? 0 : 1, ' ');
    };
    std::istringstream paragraphs(text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        startLine();
        bool lineHasWord = false;
        std::istringstream words(paragraph);
        for (std::string word; words >> word;) {
            // `width` counts from the left edge, padding included. A line's first word skips this
            // test, so an overlong word is placed rather than wrapped forever.
            if (lineHasWord && DisplayColumns(line) + 1 + DisplayColumns(word) > width) {
                out += line + "\n";
                line.clear();
                startLine();
                lineHasWord = false;
            }
            line += (lineHasWord ? " " : "") + word;
            lineHasWord = true;
        }
        if (!lineHasWord)
            line.erase(line.find_last_not_of(' ') + 1); // a blank line, or a head alone
        out += line + "\n";
        line.clear();
    }
    // Empty `text` yields no paragraphs, so a head by itself is still waiting here.
    if (!line.empty())
        out += line + "\n";
    return out;
}

} // namespace tavisk
