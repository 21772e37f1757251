#pragma once
// Output of one controller among several: every line it writes reaches the shared stream whole,
// under one lock, prefixed by the controller ("tcp:127.0.0.1:5555: ..."), or for JSON Lines with
// a "controller" key added to the object.
#include "cli/terminal/WholeLineBuffer.h"

#include <mutex>
#include <ostream>
#include <string>

namespace tavisk {

class CPrefixedLineBuffer : public CWholeLineBuffer {
public:
    CPrefixedLineBuffer(std::ostream& shared, std::mutex& lock, std::string controller, bool json);
    ~CPrefixedLineBuffer() override;

private:
    void EmitLine(const std::string& text) override;

    std::ostream& m_Shared;
    std::mutex& m_Lock;
    std::string m_Controller;
    bool m_Json;
};

} // namespace tavisk
