#pragma once
// A file object: the chosen image, opened read-only without sharing. The platform file is
// chosen by the build (FilePosix.cpp or FileWindows.cpp).
#include "update/ImageFile.h"

#include <memory>
#include <string>

namespace tavisk {

class CFile : public IImageFile {
public:
    CFile();
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens an existing file for reading; no other program may open it while it is held.
    // False when it does not exist, cannot be read or is held by another.
    bool OpenForReadingExclusive(const std::u16string& path);

    bool IsOpen() const override;
    bool Seek(uint64_t position) override;
    int64_t Read(uint8_t* buffer, uint32_t length) override;
    void Close() override;

private:
    struct Handle;
    std::unique_ptr<Handle> m_Handle;
};

} // namespace tavisk
