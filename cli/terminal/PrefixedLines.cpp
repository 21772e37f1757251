/*
 * Labels a controller's output lines with its name and writes them to a stream shared under a
 * lock.
 */
#include "cli/terminal/PrefixedLines.h"

#include <nlohmann/json.hpp>

namespace tavisk {

CPrefixedLineBuffer::CPrefixedLineBuffer(std::ostream& shared, std::mutex& lock, std::string controller, bool json)
    : m_Shared(shared), m_Lock(lock), m_Controller(std::move(controller)), m_Json(json)
{
}

CPrefixedLineBuffer::~CPrefixedLineBuffer()
{
    EmitPartialLine();
}

void CPrefixedLineBuffer::EmitLine(const std::string& text)
{
    std::string line;
    // {"a":1} becomes {"controller":"X","a":1}, and {} gets no comma. Text that does not open an
    // object takes the plain prefix even in JSON mode.
    if (m_Json && text.size() > 1 && text[0] == '{') {
        const nlohmann::json name = m_Controller;
        // Invalid UTF-8 in the name is replaced, where dump would otherwise throw.
        line = "{\"controller\":" + name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               (text[1] == '}' ? "" : ",") + text.substr(1);
    } else {
        line = m_Controller + ": " + text;
    }
    const std::lock_guard<std::mutex> guard(m_Lock);
    m_Shared << line << std::flush;
}

} // namespace tavisk
