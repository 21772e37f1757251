#pragma once
// A stream buffer that hands on what is written to it a whole line at a time, so that lines of
// controllers updated at once never interleave mid-line.
#include <streambuf>
#include <string>
#include <utility>

namespace tavisk {

class CWholeLineBuffer : public std::streambuf {
protected:
    // Each line with its '\n'.
    virtual void EmitLine(const std::string& line) = 0;

    // For the derived class's destructor: a last line without '\n' gets one and goes out (the
    // base destructor cannot reach the derived EmitLine any more).
    void EmitPartialLine()
    {
        if (m_Line.empty())
            return;
        m_Line += '\n';
        EmitLine(std::exchange(m_Line, std::string()));
    }

    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        m_Line += static_cast<char>(c);
        if (c == '\n')
            EmitLine(std::exchange(m_Line, std::string()));
        return c;
    }

    int sync() override
    {
        return 0; // lines go out whole, when they end
    }

private:
    std::string m_Line;
};

} // namespace tavisk
