/*
 * Parses one fault rule from its command-line text. The text is split at its colons, then the
 * command, the occurrence and the kind are checked in that order, and an optional fourth field is
 * read as the kind demands. The first field that does not fit ends the parse with a reason for the
 * user, and no partly filled rule is returned.
 */
#include "sim/FaultRuleText.h"

#include <cctype>
#include <string>
#include <vector>

namespace tavisk {

namespace {

// Empty fields are kept: "1::close" gives three, the middle one empty, and an empty text gives
// one. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitColons(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            return fields;
        start = colon + 1;
    }
}

// "No-Reply", "no_reply" and "NoReply" are the same name.
std::string Normalised(std::string_view name)
{
    // The cast to unsigned char matters, since tolower is undefined for the negative values a
    // plain char above 127 may have.
    std::string plain;
    for (char c : name)
        if (c != '-' && c != '_')
            plain.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return plain;
}

std::optional<EFaultKind> KindNamed(std::string_view name)
{
    // The names here must be lower case without dashes or underscores, because the input is
    // normalised before the comparison; an entry written "no-reply" would never match.
    static const struct {
        const char* name;
        EFaultKind kind;
    } NAMES[] = {
        {"noreply", EFaultKind::NoReply},       {"status", EFaultKind::Status},
        {"staleack", EFaultKind::StaleAckFirst}, {"staleackfirst", EFaultKind::StaleAckFirst},
        {"wrongcrc", EFaultKind::WrongCrc},     {"close", EFaultKind::CloseConnection},
        {"closeconnection", EFaultKind::CloseConnection}, {"silence", EFaultKind::Silence},
        {"doubled", EFaultKind::Doubled},       {"latecopy", EFaultKind::LateCopy},
        {"numbered", EFaultKind::NumberedFirst},
        {"numberedfirst", EFaultKind::NumberedFirst},
        {"slow", EFaultKind::Slow},             {"copyahead", EFaultKind::CopyAhead},
        {"differingsecond", EFaultKind::DifferingSecond}, {"ackonly", EFaultKind::AckOnly},
    };
    const std::string plain = Normalised(name);
    for (const auto& entry : NAMES)
        if (plain == entry.name)
            return entry.kind;
    return std::nullopt;
}

// Returns the empty result along with setting the reason, so a failed check is a single return;
// why may be null when the caller wants no reason.
std::optional<fault_rule> Reject(std::string* why, std::string reason)
{
    if (why != nullptr)
        *why = std::move(reason);
    return std::nullopt;
}

} // namespace

// For example, "0xc1:2:slow:250" gives command 193, occurrence 2, kind Slow and a delay of 250 ms.
std::optional<fault_rule> ParseFaultRule(std::string_view text, std::string* why)
{
    const std::string shown(text);
    const std::vector<std::string_view> fields = SplitColons(text);
    if (fields.size() < 3 || fields.size() > 4)
        return Reject(why, "fault '" + shown + "' is not " + FAULT_RULE_FORMAT);

    // Whatever the text leaves out keeps the default fault_rule itself gives it.
    fault_rule rule;
    const std::optional<uint32_t> command = ParseUnsigned(fields[0], 0xFFFF);
    if (!command)
        return Reject(why, "fault '" + shown + "': the command must be a number from 0 to 0xffff");
    rule.command = static_cast<uint16_t>(*command);
    const std::optional<uint32_t> occurrence = ParseUnsigned(fields[1], UINT32_MAX);
    if (!occurrence)
        return Reject(why, "fault '" + shown +
                               "': the occurrence must be a number (1 for the first request, 0 for every one)");
    rule.occurrence = *occurrence;
    const std::optional<EFaultKind> kind = KindNamed(fields[2]);
    if (!kind)
        return Reject(why, "fault '" + shown + "': the kind must be one of " + FAULT_KIND_NAMES);
    rule.kind = *kind;

    if (fields.size() == 4) {
        // Used by the status and stale-acknowledgement kinds only. The kinds with a delay parse
        // the field again against their own lower limit: 65000 fits 0xFFFF but exceeds 60000 ms,
        // so it is refused there.
        const std::optional<uint32_t> value = ParseUnsigned(fields[3], 0xFFFF);
        if (rule.kind == EFaultKind::Status) {
            // Zero is refused here, while the echoed command below may be 0.
            if (!value || *value == 0)
                return Reject(why, "fault '" + shown + "': the status must be a number from 1 to 0xffff");
            rule.status = static_cast<uint16_t>(*value);
        } else if (rule.kind == EFaultKind::StaleAckFirst) {
            if (!value)
                return Reject(why, "fault '" + shown + "': the echoed command must be a number from 0 to 0xffff");
            rule.staleEcho = static_cast<uint16_t>(*value);
        } else if (rule.kind == EFaultKind::LateCopy || rule.kind == EFaultKind::Slow ||
                   rule.kind == EFaultKind::CopyAhead || rule.kind == EFaultKind::DifferingSecond) {
            const std::optional<uint32_t> delay = ParseUnsigned(fields[3], LATE_COPY_DELAY_LIMIT_MS);
            if (!delay)
                return Reject(why, "fault '" + shown + "': the delay must be a number of milliseconds from 0 to " +
                                       std::to_string(LATE_COPY_DELAY_LIMIT_MS));
            rule.delayMs = *delay;
        } else {
            // A value for a kind that takes none is an error instead of being ignored. A trailing
            // colon counts as one too, since "1:1:close:" splits into four fields.
            return Reject(why, "fault '" + shown + "': only status, stale-ack, late-copy, slow, copy-ahead and differing-second "
                                   "faults take a value");
        }
    }
    return rule;
}

} // namespace tavisk
