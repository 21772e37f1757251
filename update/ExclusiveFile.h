#pragma once
// A file opened for writing that no other program may open while we hold it. The platform
// file is chosen by the build (ExclusiveFilePosix.cpp or ExclusiveFileWindows.cpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace tavisk {

class CExclusiveFile {
public:
    CExclusiveFile();
    ~CExclusiveFile();
    CExclusiveFile(const CExclusiveFile&) = delete;
    CExclusiveFile& operator=(const CExclusiveFile&) = delete;

    // Creates the file or empties an existing one; false when it cannot, or another holds it.
    // A link in the file's place is never followed (POSIX: the open fails).
    bool CreateAlways(const std::filesystem::path& path);
    // Creates the file, which must not exist: false (errno EEXIST) when the name is taken, a link
    // included, which is never followed. The file created is the file this object then writes.
    bool CreateNew(const std::filesystem::path& path);
    bool IsOpen() const;
    // Writes all bytes at the end, synchronously; false on any failure.
    bool Append(const uint8_t* data, size_t length);
    void Close();

private:
    struct Handle;
    std::unique_ptr<Handle> m_Handle;
};

} // namespace tavisk
