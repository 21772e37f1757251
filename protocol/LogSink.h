#pragma once
// Where the update log's lines go. Appending never fails towards the caller: a log that cannot be
// written must not stop an update.
#include <string>
#include <string_view>

namespace tavisk {

class ILogSink {
public:
    virtual ~ILogSink() = default;
    // Appends the UTF-16 code units of `text` as they are: no terminator, no line break added.
    virtual void AppendLog(std::u16string_view text) = 0;
};

class CNullLog : public ILogSink {
public:
    void AppendLog(std::u16string_view) override {}
};

// Keeps every line in memory; for tests and for showing the tail of a log.
class CMemoryLog : public ILogSink {
public:
    void AppendLog(std::u16string_view text) override { m_Text.append(text); }
    const std::u16string& Text() const { return m_Text; }

private:
    std::u16string m_Text;
};

} // namespace tavisk
