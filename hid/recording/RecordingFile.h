#pragma once
// A recording's file: created new (never over an existing file, never through a symbolic
// link). Lines are written at once until WriteInBackground(); from then on a writer thread of
// its own hands each line to the system as soon as it is queued, so that a report's line costs
// the update's thread no system call.
#include "hid/recording/RecordingConnection.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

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
    void WriteInBackground();
    // False when this line, or (in the background) an earlier one, could not be written.
    bool Append(std::string_view line) override;
    // Writes what is still queued and closes the file.
    void Close();
    // Some line could not be written.
    bool Failed() const { return m_Failed.load(); }

private:
    bool WriteAll(const char* data, size_t length);
    void WriteQueued();

    int m_Fd = -1;
    std::atomic<bool> m_Failed{false};
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::string m_Queued;  // lines not yet taken by the writer
    std::string m_Writing; // the writer's; kept between batches so that no line allocates
    bool m_WriterWaiting = false;
    bool m_Stop = false;
    std::thread m_Writer;
};

} // namespace tavisk
