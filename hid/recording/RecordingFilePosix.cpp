#include "hid/recording/RecordingFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tavisk {

CRecordingFile::~CRecordingFile()
{
    Close();
}

bool CRecordingFile::Create(const std::filesystem::path& path)
{
    Close();
    // O_EXCL also refuses a symbolic link, even one that points nowhere.
    m_Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return m_Fd >= 0;
}

bool CRecordingFile::Append(std::string_view line)
{
    if (m_Fd < 0)
        return false;
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(m_Fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

void CRecordingFile::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

} // namespace tavisk
