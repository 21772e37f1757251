#include "update/ImageFile.h"

namespace tavisk {

bool CImageFile::Open(const std::filesystem::path& path)
{
    Close();
    m_Stream.open(path, std::ios::binary);
    return m_Stream.is_open();
}

bool CImageFile::Seek(uint64_t position)
{
    if (!m_Stream.is_open())
        return false;
    m_Stream.clear(); // a short read at the end of the file sets eof; the next seek starts afresh
    m_Stream.seekg(static_cast<std::streamoff>(position), std::ios::beg);
    return !m_Stream.fail();
}

int64_t CImageFile::Read(uint8_t* buffer, uint32_t length)
{
    if (!m_Stream.is_open())
        return -1;
    m_Stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
    if (m_Stream.bad())
        return -1;
    return static_cast<int64_t>(m_Stream.gcount());
}

void CImageFile::Close()
{
    if (m_Stream.is_open())
        m_Stream.close();
    m_Stream.clear();
}

} // namespace tavisk
