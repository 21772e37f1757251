#pragma once
// The chosen image as the update procedure reads it: absolute seeks and short reads.
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace tavisk {

class IImageFile {
public:
    virtual ~IImageFile() = default;
    virtual bool IsOpen() const = 0;
    // Absolute position from the start of the file.
    virtual bool Seek(uint64_t position) = 0;
    // Bytes read (fewer at the end of the file, 0 past it), or -1 on a read error.
    virtual int64_t Read(uint8_t* buffer, uint32_t length) = 0;
    virtual void Close() = 0;
};

// An image on disk, opened read-only.
class CImageFile : public IImageFile {
public:
    CImageFile() = default;
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    bool Open(const std::filesystem::path& path);
    bool IsOpen() const override { return m_Stream.is_open(); }
    bool Seek(uint64_t position) override;
    int64_t Read(uint8_t* buffer, uint32_t length) override;
    void Close() override;

private:
    std::ifstream m_Stream;
};

} // namespace tavisk
