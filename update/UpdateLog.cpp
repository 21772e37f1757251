/*
 * Writes log text as bytes to one file and remembers whether a write failed and whether the last
 * line is still open. Both create methods clear the failure flag before the byte-order mark goes
 * through AppendLog, so a mark that cannot be written makes them return false.
 */
#include "update/UpdateLog.h"

#include <vector>

namespace tavisk {

bool CUpdateLog::CreateLog(const std::filesystem::path& directory)
{
    return CreateLogFile(directory / LOG_FILE_NAME);
}

bool CUpdateLog::CreateLogFile(const std::filesystem::path& file)
{
    m_File.Close();
    logPath = file;
    m_WriteFailed = false;
    if (!m_File.CreateAlways(file)) {
        m_WriteFailed = true;
        return false;
    }
    AppendLog(std::u16string_view(&LOG_BYTE_ORDER_MARK, 1));
    // The mark has no line ending, so AppendLog has just set this to true.
    m_LineOpen = false;
    return !m_WriteFailed;
}

bool CUpdateLog::CreateNewLogFile(const std::filesystem::path& file, const std::function<void()>& afterCreate)
{
    m_File.Close();
    logPath = file;
    m_WriteFailed = false;
    if (!m_File.CreateNew(file)) {
        m_WriteFailed = true;
        return false;
    }
    if (afterCreate)
        afterCreate();
    AppendLog(std::u16string_view(&LOG_BYTE_ORDER_MARK, 1));
    m_LineOpen = false;
    return !m_WriteFailed;
}

void CUpdateLog::AppendLog(std::u16string_view text)
{
    // Little-endian code units whatever the host's byte order.
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Low byte first: 0xFEFF is stored as FF FE.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFFu));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    if (!m_File.Append(bytes.data(), bytes.size()))
        m_WriteFailed = true;
    // Empty text leaves the line as it was.
    if (!text.empty())
        m_LineOpen = !text.ends_with(u"\r\n");
}

} // namespace tavisk
