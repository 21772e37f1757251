#include "update/ExclusiveFile.h"

#include "hid/windows/UniqueHandle.h"

namespace tavisk {

struct CExclusiveFile::Handle {
    CUniqueFileHandle file;
};

CExclusiveFile::CExclusiveFile() : m_Handle(std::make_unique<Handle>()) {}

CExclusiveFile::~CExclusiveFile()
{
    Close();
}

bool CExclusiveFile::CreateAlways(const std::filesystem::path& path)
{
    Close();
    // No sharing: while the updater holds the log, no other program can read or write it.
    m_Handle->file.Reset(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return m_Handle->file.IsValid();
}

bool CExclusiveFile::CreateNew(const std::filesystem::path& path)
{
    Close();
    // CREATE_NEW fails on any existing name, a link included; no sharing while it is held.
    m_Handle->file.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return m_Handle->file.IsValid();
}

bool CExclusiveFile::IsOpen() const
{
    return m_Handle->file.IsValid();
}

bool CExclusiveFile::Append(const uint8_t* data, size_t length)
{
    if (!m_Handle->file)
        return false;
    while (length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(m_Handle->file.Get(), data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

void CExclusiveFile::Close()
{
    m_Handle->file.Reset();
}

} // namespace tavisk
