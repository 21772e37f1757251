#pragma once
// Reading a recording back (RecordingFormat.h). A recording comes from a player's machine by
// way of a support ticket: every line is checked, and one that is not what this program writes
// is refused with its line number and what is wrong with it. A recording cut short (the updater
// was killed while it wrote) is read up to its last whole line.
#include "hid/recording/RecordingFormat.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavisk {

struct recording {
    recording_header header;
    std::vector<recorded_event> events;
    size_t lines = 0;
    // The last line was cut off where the writer stopped; it is left out.
    bool cutShort = false;
};

// Reads the lines one at a time, in order.
class CRecordingParser {
public:
    // One line without its newline; `last` when it is the end of the text and had no newline.
    // False, with Error() saying why, when the line is refused; nothing more is taken then.
    bool Feed(std::string_view line, bool last = false);
    // The recording so far; complete once every line was fed. False when it has no header yet.
    bool HasHeader() const { return m_HasHeader; }
    recording& Result() { return m_Recording; }
    const std::string& Error() const { return m_Error; }

private:
    bool Refuse(const std::string& why);

    recording m_Recording;
    bool m_HasHeader = false;
    bool m_Failed = false;
    uint64_t m_LastUs = 0;
    std::string m_Error;
};

// The whole text of a recording; nothing, with `error` saying where and why, when it is refused.
std::optional<recording> ParseRecording(std::string_view text, std::string& error);

// The same from a file, read line by line: a line too long is refused when it is found, before
// it is held in memory.
std::optional<recording> ReadRecordingFile(const std::filesystem::path& path, std::string& error);

} // namespace tavisk
