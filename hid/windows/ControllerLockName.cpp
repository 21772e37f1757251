/*
 * Turns a device interface path into a lock name, so that paths differing only in ASCII letter
 * case or in their leading prefix give the same name. InstanceId trims and upper-cases the path;
 * ControllerLockName makes the result one flat name and, when that is too long, replaces its tail
 * with a hash. No state is kept between calls.
 */
#include "hid/windows/ControllerLockName.h"

#include <cstdint>
#include <vector>

namespace tavisk {

namespace {

constexpr std::u16string_view NAME_PREFIX = u"Global\\TaviskUpdate.Controller.";

// ASCII letters only, so the result does not depend on the locale; other characters pass
// unchanged.
char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The device instance id in an interface path: the path's parts between '#', without the
// \\?\ (or \\.\) before them and the interface class {GUID} behind them.
std::u16string InstanceId(std::u16string_view path)
{
    for (const std::u16string_view prefix : {std::u16string_view(u"\\\\?\\"), std::u16string_view(u"\\\\.\\")})
        if (path.substr(0, prefix.size()) == prefix) {
            path.remove_prefix(prefix.size());
            break;
        }
    std::vector<std::u16string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = path.find(u'#', start);
        parts.push_back(path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    // A lone part stays even if it starts with a brace, so such a path still yields an id.
    if (parts.size() > 1 && !parts.back().empty() && parts.back().front() == u'{')
        parts.pop_back();
    std::u16string id;
    for (const std::u16string_view part : parts) {
        if (!id.empty())
            id += u'\\';
        id += part;
    }
    for (char16_t& c : id)
        c = Upper(c);
    return id;
}

// FNV-1a over the UTF-16 units: long names stay apart once cut.
uint64_t Hash(std::u16string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char16_t c : text) {
        hash ^= static_cast<uint64_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::u16string ControllerLockName(std::u16string_view interfacePath)
{
    std::u16string id = InstanceId(interfacePath);
    for (char16_t& c : id)
        if (c == u'\\')
            c = u'#';
    std::u16string name = std::u16string(NAME_PREFIX) + id;
    if (name.size() <= MAX_OBJECT_NAME_LENGTH)
        return name;
    constexpr size_t HASH_DIGITS = 16;
    // Keeps 260 - 16 - 1 = 243 units; the tilde and 16 digits bring the name back to exactly 260.
    name.resize(MAX_OBJECT_NAME_LENGTH - HASH_DIGITS - 1);
    name += u'~';
    const uint64_t hash = Hash(id);
    // Highest digit first, shifts 60 down to 0, leading zeros kept.
    for (size_t digit = HASH_DIGITS; digit-- > 0;)
        name += u"0123456789ABCDEF"[(hash >> (4 * digit)) & 0xF];
    return name;
}

} // namespace tavisk
