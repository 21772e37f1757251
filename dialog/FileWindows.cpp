/*
 * Holds the image through a Windows file handle opened with no sharing, and gives Read and Seek
 * the same results as their callers expect on any platform: a byte count, or -1 on failure.
 */
#include "dialog/File.h"

#include "hid/windows/UniqueHandle.h"

namespace tavisk {

struct CFile::Handle {
    CUniqueFileHandle file;
};

CFile::CFile() : m_Handle(std::make_unique<Handle>()) {}

// Defined here because unique_ptr can delete a Handle only where its type is complete.
CFile::~CFile() = default;

bool CFile::OpenForReadingExclusive(const std::u16string& path)
{
    // The old handle must go first: opened without sharing, it would make a second open of the
    // same file fail.
    Close();
    const std::wstring widePath(path.begin(), path.end());
    // No sharing: nobody can change the image while it is being written to the controller.
    m_Handle->file.Reset(
        CreateFileW(widePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return m_Handle->file.IsValid();
}

bool CFile::IsOpen() const
{
    return m_Handle->file.IsValid();
}

bool CFile::Seek(uint64_t position)
{
    if (!IsOpen() || position > static_cast<uint64_t>(INT64_MAX))
        return false;
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(m_Handle->file.Get(), distance, nullptr, FILE_BEGIN) != FALSE;
}

int64_t CFile::Read(uint8_t* buffer, uint32_t length)
{
    if (!IsOpen())
        return -1;
    uint32_t done = 0;
    while (done < length) {
        DWORD got = 0;
        if (!ReadFile(m_Handle->file.Get(), buffer + done, length - done, &got, nullptr))
            return -1;
        // A successful read of zero bytes is the end of the file, so a short count is no error.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void CFile::Close()
{
    m_Handle->file.Reset();
}

} // namespace tavisk
