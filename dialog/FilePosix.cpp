/*
 * Holds the image as a POSIX descriptor under an exclusive lock. A descriptor of -1 means closed,
 * and the other methods test for it before they touch the file.
 */
#include "dialog/File.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace tavisk {

struct CFile::Handle {
    int fd = -1;
};

CFile::CFile() : m_Handle(std::make_unique<Handle>()) {}

CFile::~CFile()
{
    Close();
}

bool CFile::OpenForReadingExclusive(const std::u16string& path)
{
    // Closing first means that a failed open leaves the object closed, not still on the previous
    // file.
    Close();
    const std::filesystem::path filePath(path);
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Advisory, as everything is here: other updaters and well-behaved tools stay away.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Stored only once the lock is held, so IsOpen also means locked.
    m_Handle->fd = fd;
    return true;
}

bool CFile::IsOpen() const
{
    return m_Handle->fd >= 0;
}

bool CFile::Seek(uint64_t position)
{
    // The offset is signed; a larger position would turn negative in the cast.
    if (m_Handle->fd < 0 || position > static_cast<uint64_t>(INT64_MAX))
        return false;
    return ::lseek(m_Handle->fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

int64_t CFile::Read(uint8_t* buffer, uint32_t length)
{
    if (m_Handle->fd < 0)
        return -1;
    uint32_t done = 0;
    while (done < length) {
        // One read may return less than asked, so the loop goes on until `length` or the end of
        // the file. With 60 bytes left, a request for 100 returns 60.
        const ssize_t got = ::read(m_Handle->fd, buffer + done, length - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

void CFile::Close()
{
    if (m_Handle->fd >= 0) {
        ::close(m_Handle->fd);
        // Lets Close run again, as it does in the destructor, without closing a descriptor number
        // that may since belong to another file.
        m_Handle->fd = -1;
    }
}

} // namespace tavisk
