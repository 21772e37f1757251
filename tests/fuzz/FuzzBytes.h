#pragma once
// The fuzzer's input read front to back, one choice at a time, so that a hand-written input
// reads in the order things happen. Past the end every choice is its default.
#include <cstddef>
#include <cstdint>

namespace tavisk {

class CFuzzBytes {
public:
    CFuzzBytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    bool Empty() const { return m_Position >= m_Size; }
    size_t Left() const { return m_Size - m_Position; }
    const uint8_t* Here() const { return m_Data + m_Position; }
    void Skip(size_t count) { m_Position += count < Left() ? count : Left(); }

    uint8_t Next(uint8_t fallback = 0) { return Empty() ? fallback : m_Data[m_Position++]; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

} // namespace tavisk
