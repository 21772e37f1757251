/*
 * Collects one controller's output character by character and passes it on a line at a time to a
 * stream shared with others. The buffer sets up no put area, so written characters arrive in
 * overflow, and a newline there triggers Emit.
 */
#include "cli/PrefixedLines.h"

#include <nlohmann/json.hpp>

CPrefixedLineBuffer::CPrefixedLineBuffer(std::ostream& shared, std::mutex& lock, std::string controller, bool json)
    : m_Shared(shared), m_Lock(lock), m_Controller(std::move(controller)), m_Json(json)
{
}

CPrefixedLineBuffer::~CPrefixedLineBuffer()
{
    // An unfinished last line would be lost with the buffer, so it is ended and sent here; the
    // shared stream and the lock must still exist then.
    if (!m_Line.empty()) {
        m_Line += '\n';
        Emit();
    }
}

int CPrefixedLineBuffer::overflow(int c)
{
    if (c == traits_type::eof())
        return 0;
    m_Line += static_cast<char>(c);
    if (c == '\n')
        Emit();
    return c;
}

int CPrefixedLineBuffer::sync()
{
    return 0; // lines go out whole, when they end
}

void CPrefixedLineBuffer::Emit()
{
    std::string line;
    // The size test makes m_Line[1] readable. {"event":"x"} becomes
    // {"controller":"...","event":"x"}, while {} gets no comma, which would make it invalid JSON.
    if (m_Json && m_Line.size() > 1 && m_Line[0] == '{') {
        const nlohmann::json name = m_Controller;
        // With the replace handler, a name that is not valid UTF-8 gets substitute characters
        // instead of making dump throw.
        line = "{\"controller\":" + name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               (m_Line[1] == '}' ? "" : ",") + m_Line.substr(1);
    } else {
        line = m_Controller + ": " + m_Line;
    }
    m_Line.clear();
    const std::lock_guard<std::mutex> guard(m_Lock);
    m_Shared << line << std::flush;
}
