#pragma once
// A recording's file: created new (never over an existing file, never through a symbolic
// link), each line handed to the system as it is written.
#include "hid/recording/RecordingConnection.h"

#include <filesystem>
#include <string>

namespace tavisk {

class CRecordingFile : public IRecordingSink {
public:
    CRecordingFile() = default;
    ~CRecordingFile() override;
    CRecordingFile(const CRecordingFile&) = delete;
    CRecordingFile& operator=(const CRecordingFile&) = delete;

    // False, with errno as the system left it, when the file exists already (or is a link) or
    // cannot be created.
    bool Create(const std::filesystem::path& path);
    bool Append(std::string_view line) override;
    void Close();

private:
    int m_Fd = -1;
};

} // namespace tavisk
