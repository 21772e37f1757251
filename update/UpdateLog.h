#pragma once
// The update log: UTF-16LE with a byte-order mark, created anew for every attempt, held
// exclusively while open. A write that fails is remembered, never thrown or fatal.
#include "protocol/LogSink.h"
#include "update/ExclusiveFile.h"

#include <filesystem>
#include <functional>

namespace tavisk {

constexpr char16_t LOG_BYTE_ORDER_MARK = 0xFEFF;
inline constexpr const char* LOG_FILE_NAME = "1.txt";

class CUpdateLog : public ILogSink {
public:
    // Creates `directory`/1.txt (closing the previous log first) and writes the byte-order mark.
    // False when the log cannot be created.
    bool CreateLog(const std::filesystem::path& directory);
    // The same for a log at a path of the caller's choosing.
    bool CreateLogFile(const std::filesystem::path& file);
    // Creates `file`, which must not exist yet (a link in its place counts as existing and is
    // never followed), and writes the byte-order mark through the descriptor of that create: the
    // file created is the file written, whatever happens to its name. False when it cannot
    // (errno EEXIST: the name is taken). `afterCreate` runs between the create and the first
    // write, for tests that change the name there.
    bool CreateNewLogFile(const std::filesystem::path& file, const std::function<void()>& afterCreate = {});

    void AppendLog(std::u16string_view text) override;

    bool IsOpen() const { return m_File.IsOpen(); }
    // Some append since CreateLog did not reach the file.
    bool WriteFailed() const { return m_WriteFailed; }
    // The last text written did not end its line ("文件不匹配" runs on into the next text).
    bool LineOpen() const { return m_LineOpen; }
    const std::filesystem::path& LogPath() const { return logPath; }

private:
    CExclusiveFile m_File;
    std::filesystem::path logPath;
    bool m_WriteFailed = false;
    bool m_LineOpen = false;
};

} // namespace tavisk
