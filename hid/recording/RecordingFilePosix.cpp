/*
 * Writes a recording's lines to a file descriptor, on the caller's thread or, after
 * WriteInBackground(), through one writer thread. Append() adds to m_Queued under m_Lock;
 * WriteQueued() swaps that buffer for its own and writes it outside the lock, so callers do not
 * wait for the disk. A failed write sets m_Failed, which makes later Append() calls return false
 * until Create() sets it anew.
 */
#include "hid/recording/RecordingFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tavisk {

namespace {
constexpr size_t QUEUE_CAPACITY = 64 * 1024;
} // namespace

CRecordingFile::~CRecordingFile()
{
    Close();
}

bool CRecordingFile::Create(const std::filesystem::path& path)
{
    Close();
    // O_EXCL also refuses a symbolic link, even one that points nowhere.
    m_Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    m_Failed = m_Fd < 0;
    return m_Fd >= 0;
}

bool CRecordingFile::WriteAll(const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(m_Fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write() may take only part of the data; the rest goes out in the next round.
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

void CRecordingFile::WriteInBackground()
{
    if (m_Fd < 0 || m_Writer.joinable())
        return;
    // Both buffers get the capacity because each swap makes them trade places.
    m_Queued.reserve(QUEUE_CAPACITY);
    m_Writing.reserve(QUEUE_CAPACITY);
    m_Stop = false;
    m_Writer = std::thread([this] { WriteQueued(); });
}

void CRecordingFile::WriteQueued()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_WriterWaiting = true;
        m_Wake.wait(lock, [this] { return !m_Queued.empty() || m_Stop; });
        m_WriterWaiting = false;
        // A stop request alone does not end the loop: lines queued before Close() are written
        // first.
        if (m_Queued.empty())
            return; // stopped, everything written
        m_Writing.swap(m_Queued);
        lock.unlock();
        if (!WriteAll(m_Writing.data(), m_Writing.size()))
            m_Failed = true;
        m_Writing.clear();
        lock.lock();
    }
}

bool CRecordingFile::Append(std::string_view line)
{
    if (m_Fd < 0)
        return false;
    if (!m_Writer.joinable()) {
        if (!WriteAll(line.data(), line.size()))
            m_Failed = true;
        return !m_Failed.load();
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Queued.append(line);
        wake = m_WriterWaiting;
    }
    // Only a writer that sleeps needs waking; one at work takes the line with its next batch.
    if (wake)
        m_Wake.notify_one();
    return !m_Failed.load();
}

void CRecordingFile::Close()
{
    if (m_Writer.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Stop = true;
        }
        m_Wake.notify_one();
        // The writer uses m_Fd until it ends, so the join must come before the close.
        m_Writer.join();
    }
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

} // namespace tavisk
