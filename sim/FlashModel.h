#pragma once
// The controller's image area as NOR flash: addressed from 0, erased to 0xFF, programmed by
// clearing bits. Storage is allocated page by page as it is touched, so a small update costs
// little memory whatever the capacity.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavisk {

constexpr uint32_t FLASH_DEFAULT_CAPACITY = 32u * 1024u * 1024u;
// What a byte holds before anything is erased or written: the old firmware, modelled as 0.
constexpr uint8_t FLASH_UNTOUCHED_BYTE = 0x00;
constexpr uint8_t FLASH_ERASED_BYTE = 0xFF;

class CFlashModel {
public:
    explicit CFlashModel(uint32_t capacity = FLASH_DEFAULT_CAPACITY);

    uint32_t Capacity() const { return m_Capacity; }

    // Sets [address, address + length) to 0xFF. False, and nothing changes, when the range
    // leaves the flash.
    bool Erase(uint32_t address, uint32_t length);

    // Programs like NOR flash: every byte becomes old & new. A write that lands on at least one
    // byte that is not erased is counted in WritesOnUnerased. False, and nothing changes, when
    // the range leaves the flash.
    bool Write(uint32_t address, std::span<const uint8_t> bytes);

    // Copies [address, address + length) into `out`; false when the range leaves the flash.
    bool Read(uint32_t address, uint32_t length, std::vector<uint8_t>& out) const;

    // crc16_modbus of [address, address + length); false when the range leaves the flash.
    bool BlockCrc(uint32_t address, uint32_t length, uint16_t& crc) const;

    // Writes that met at least one byte not in the erased state (0xFF).
    uint64_t WritesOnUnerased() const { return m_WritesOnUnerased; }

    // Bytes of storage actually allocated.
    uint64_t AllocatedBytes() const;

private:
    static constexpr uint32_t PAGE_SIZE = 4096;
    using page = std::array<uint8_t, PAGE_SIZE>;

    bool InRange(uint32_t address, uint64_t length) const;
    page& PageFor(uint32_t address);
    uint8_t ByteAt(uint32_t address) const;

    uint32_t m_Capacity;
    std::vector<std::unique_ptr<page>> m_Pages;
    uint64_t m_WritesOnUnerased = 0;
};

} // namespace tavisk
