#pragma once
// Output of one controller among several: every line it writes reaches the shared stream whole,
// under one lock, prefixed by the controller ("tcp:127.0.0.1:5555: ..."), or for JSON Lines with
// a "controller" key added to the object.
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

class CPrefixedLineBuffer : public std::streambuf {
public:
    CPrefixedLineBuffer(std::ostream& shared, std::mutex& lock, std::string controller, bool json);
    ~CPrefixedLineBuffer() override;

protected:
    int overflow(int c) override;
    int sync() override;

private:
    void Emit();

    std::ostream& m_Shared;
    std::mutex& m_Lock;
    std::string m_Controller;
    bool m_Json;
    std::string m_Line;
};
