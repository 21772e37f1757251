#pragma once
// The image as first opened: its bytes read once, when a command starts and before it waits for
// anything, so that every later check, erase, write and comparison uses one image however the
// file changes meanwhile (rewritten with another length, another controller's image put in its
// place).
#include "update/FirmwareImage.h"
#include "update/ImageFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavisk {

enum class EImageLoad {
    Loaded,      // the header and, when it promises no more than MAX_REGION_BYTES, all an update reads
    CannotOpen,  // the file was not open
    ReadFailed,  // reading failed part way; what came before is held
    TooLarge,    // the header promises more than MAX_REGION_BYTES of content: only the header is held
};

struct image_snapshot {
    EImageLoad status = EImageLoad::CannotOpen;
    std::vector<uint8_t> bytes;
};

// Reads `file` from its start, once: the header, then (unless the header promises more than
// MAX_REGION_BYTES) the content and the bytes a last chunk may carry behind it, never more. A
// file shorter than that is held whole.
image_snapshot TakeImageSnapshot(IImageFile& file);

// A snapshot read as the image: seeks and reads within the bytes held, as a file that ends there.
class CHeldImage : public IImageFile {
public:
    CHeldImage() = default;
    explicit CHeldImage(std::shared_ptr<const image_snapshot> snapshot) : m_Snapshot(std::move(snapshot)) {}

    bool IsOpen() const override { return m_Snapshot != nullptr && m_Snapshot->status != EImageLoad::CannotOpen; }
    bool Seek(uint64_t position) override;
    int64_t Read(uint8_t* buffer, uint32_t length) override;
    void Close() override { m_Snapshot.reset(); }

    // The bytes held: the file's length when it was read whole.
    uint64_t Size() const { return m_Snapshot != nullptr ? m_Snapshot->bytes.size() : 0; }

private:
    std::shared_ptr<const image_snapshot> m_Snapshot;
    uint64_t m_Position = 0;
};

} // namespace tavisk
