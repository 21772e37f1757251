#include "update/ExclusiveFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavisk {

struct CExclusiveFile::Handle {
    int fd = -1;
};

CExclusiveFile::CExclusiveFile() : m_Handle(std::make_unique<Handle>()) {}

CExclusiveFile::~CExclusiveFile()
{
    Close();
}

bool CExclusiveFile::CreateAlways(const std::filesystem::path& path)
{
    Close();
    // Truncate only once the lock is ours, so that a log another updater holds stays intact.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return false;
    }
    m_Handle->fd = fd;
    return true;
}

bool CExclusiveFile::CreateNew(const std::filesystem::path& path)
{
    Close();
    // O_EXCL: created here or not at all, a link in its place included (O_EXCL never follows one).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Locked from its first moment, so that pruning never takes it for a finished log.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return false;
    }
    m_Handle->fd = fd;
    return true;
}

bool CExclusiveFile::IsOpen() const
{
    return m_Handle->fd >= 0;
}

bool CExclusiveFile::Append(const uint8_t* data, size_t length)
{
    if (m_Handle->fd < 0)
        return false;
    while (length > 0) {
        const ssize_t written = ::write(m_Handle->fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

void CExclusiveFile::Close()
{
    if (m_Handle->fd >= 0) {
        ::close(m_Handle->fd); // closing releases the lock
        m_Handle->fd = -1;
    }
}

} // namespace tavisk
