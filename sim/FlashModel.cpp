/*
 * Keeps the contents of a NOR flash in pages that come into being on first change. Erase, Write
 * and Read check the whole range before touching a byte, so a refused call leaves no partial work.
 * Erase and Write reach storage through PageFor, which allocates, while Read, and BlockCrc on top
 * of it, goes through ByteAt, which never does.
 */
#include "sim/FlashModel.h"

#include "protocol/Crc16.h"

#include <algorithm>
#include <limits>

namespace tavisk {

// The page count is rounded up, so a capacity of 5000 gets two pages; the sum is 64-bit because a
// capacity near 4 GiB would wrap in 32.
CFlashModel::CFlashModel(uint32_t capacity)
    : m_Capacity(capacity), m_Pages((static_cast<uint64_t>(capacity) + PAGE_SIZE - 1) / PAGE_SIZE)
{
}

bool CFlashModel::InRange(uint32_t address, uint64_t length) const
{
    // Added in 64 bits: address 0xFFFFFFFF with length 2 would wrap to 1 and pass. An empty range
    // that starts exactly at the capacity is accepted.
    return static_cast<uint64_t>(address) + length <= m_Capacity;
}

CFlashModel::page& CFlashModel::PageFor(uint32_t address)
{
    std::unique_ptr<page>& slot = m_Pages[address / PAGE_SIZE];
    if (!slot) {
        slot = std::make_unique<page>();
        // The fill matches what ByteAt reports for a missing page, so allocating one changes no
        // visible byte.
        slot->fill(FLASH_UNTOUCHED_BYTE);
    }
    return *slot;
}

uint8_t CFlashModel::ByteAt(uint32_t address) const
{
    const std::unique_ptr<page>& slot = m_Pages[address / PAGE_SIZE];
    return slot ? (*slot)[address % PAGE_SIZE] : FLASH_UNTOUCHED_BYTE;
}

bool CFlashModel::Erase(uint32_t address, uint32_t length)
{
    if (!InRange(address, length))
        return false;
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = address + done;
        // Stops at the page's end: 10 bytes from 4090 go as 6 in the first page and 4 in the next.
        const uint32_t inPage = std::min(PAGE_SIZE - at % PAGE_SIZE, length - done);
        page& p = PageFor(at);
        std::fill_n(p.begin() + at % PAGE_SIZE, inPage, FLASH_ERASED_BYTE);
        done += inPage;
    }
    return true;
}

bool CFlashModel::Write(uint32_t address, std::span<const uint8_t> bytes)
{
    if (!InRange(address, bytes.size()))
        return false;
    bool metUnerased = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        uint8_t& cell = PageFor(at)[at % PAGE_SIZE];
        if (cell != FLASH_ERASED_BYTE)
            metUnerased = true;
        // Programming can only clear bits; setting one back needs an erase.
        cell = static_cast<uint8_t>(cell & bytes[i]);
    }
    // One count for each call, however many of its bytes met an unerased cell.
    if (metUnerased)
        ++m_WritesOnUnerased;
    return true;
}

bool CFlashModel::Read(uint32_t address, uint32_t length, std::vector<uint8_t>& out) const
{
    if (!InRange(address, length))
        return false;
    out.resize(length);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = ByteAt(address + i);
    return true;
}

bool CFlashModel::BlockCrc(uint32_t address, uint32_t length, uint16_t& crc) const
{
    // The CRC function takes a signed 32-bit length, so a longer block is refused before the cast.
    if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return false;
    std::vector<uint8_t> bytes;
    if (!Read(address, length, bytes))
        return false;
    crc = crc16_modbus(bytes.data(), static_cast<int32_t>(length));
    return true;
}

uint64_t CFlashModel::AllocatedBytes() const
{
    uint64_t pages = 0;
    for (const auto& slot : m_Pages)
        if (slot)
            ++pages;
    return pages * PAGE_SIZE;
}

} // namespace tavisk
