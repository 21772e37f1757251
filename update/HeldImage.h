#pragma once
// An image read into memory once, for a front end that updates several controllers from one
// reading: every update reads the same bytes, whatever happens to the file meanwhile.
#include "update/ImageFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tavisk {

class CHeldImage : public IImageFile {
public:
    explicit CHeldImage(std::shared_ptr<const std::vector<uint8_t>> bytes) : m_Bytes(std::move(bytes)) {}

    bool IsOpen() const override { return m_Bytes != nullptr; }
    bool Seek(uint64_t position) override
    {
        m_Position = position;
        return IsOpen();
    }
    int64_t Read(uint8_t* buffer, uint32_t length) override
    {
        if (!IsOpen())
            return -1;
        if (m_Position >= m_Bytes->size())
            return 0;
        const size_t count = std::min<size_t>(length, m_Bytes->size() - m_Position);
        std::memcpy(buffer, m_Bytes->data() + m_Position, count);
        m_Position += count;
        return static_cast<int64_t>(count);
    }
    // The bytes stay for the other updates; only this reader lets go of them.
    void Close() override { m_Bytes.reset(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> m_Bytes;
    uint64_t m_Position = 0;
};

} // namespace tavisk
