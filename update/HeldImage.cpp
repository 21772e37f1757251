#include "update/HeldImage.h"

#include "protocol/FrameLayout.h"
#include "update/FirmwareImage.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace tavisk {

namespace {

// Appends up to `length` bytes of `file` to `bytes`; false on a read error.
bool ReadUpTo(IImageFile& file, uint64_t length, std::vector<uint8_t>& bytes)
{
    constexpr uint32_t READ_PIECE = 64 * 1024;
    const size_t start = bytes.size();
    while (bytes.size() - start < length) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(READ_PIECE, length - (bytes.size() - start)));
        const size_t held = bytes.size();
        bytes.resize(held + piece);
        const int64_t read = file.Read(bytes.data() + held, piece);
        bytes.resize(held + static_cast<size_t>(std::max<int64_t>(read, 0)));
        if (read < 0)
            return false;
        if (read == 0)
            break;
    }
    return true;
}

} // namespace

image_snapshot TakeImageSnapshot(IImageFile& file)
{
    image_snapshot snapshot;
    if (!file.IsOpen())
        return snapshot;
    snapshot.status = EImageLoad::ReadFailed;
    if (!file.Seek(0) || !ReadUpTo(file, FIRMWARE_HEADER_LENGTH, snapshot.bytes))
        return snapshot;
    const std::optional<kv_firmware_header> header = ParseFirmwareHeader(snapshot.bytes);
    // Shorter than a header: held whole, the checks say what it is.
    if (!header) {
        snapshot.status = EImageLoad::Loaded;
        return snapshot;
    }
    if (header->fileContent > MAX_REGION_BYTES) {
        snapshot.status = EImageLoad::TooLarge;
        return snapshot;
    }
    // The last chunk of a region may carry up to a chunk's bytes past the content (the record
    // behind it), and the progress looks one chunk further: two chunks' worth behind the content.
    const uint64_t wanted = uint64_t{header->fileContent} + 2 * MAX_FRAME_DATA;
    if (!ReadUpTo(file, wanted, snapshot.bytes))
        return snapshot;
    snapshot.status = EImageLoad::Loaded;
    return snapshot;
}

bool CHeldImage::Seek(uint64_t position)
{
    if (!IsOpen())
        return false;
    m_Position = position;
    return true;
}

int64_t CHeldImage::Read(uint8_t* buffer, uint32_t length)
{
    if (!IsOpen())
        return -1;
    const std::vector<uint8_t>& bytes = m_Snapshot->bytes;
    if (m_Position >= bytes.size()) {
        // A file that failed to read part way fails where it failed.
        return m_Snapshot->status == EImageLoad::ReadFailed ? -1 : 0;
    }
    const size_t count = std::min<uint64_t>(length, bytes.size() - m_Position);
    std::memcpy(buffer, bytes.data() + m_Position, count);
    m_Position += count;
    return static_cast<int64_t>(count);
}

} // namespace tavisk
