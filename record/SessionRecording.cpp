/*
 * Records one run's traffic to a file, from a header line to an end line. Start creates the file,
 * writes the header and notes the start time; Wrap or WrapOwned then puts a recording connection
 * around the run's own, with the same file, clock and start time. Finish adds the end line and
 * closes the file. Start has to succeed first, as the wrapping methods use the clock it stores.
 */
#include "record/SessionRecording.h"

#include <nettle/sha2.h>

#include <array>
#include <cerrno>
#include <fstream>

namespace tavisk {

namespace {

constexpr size_t HASH_CHUNK = 64 * 1024;

std::string LocalTimeText(const std::tm& local)
{
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) != 0 ? text : "";
}

// A recorded connection that owns the connection it records.
struct owned_connection {
    std::unique_ptr<IControllerConnection> inner;
};

// Base classes are built in the order listed, so the inner connection is already held when
// CRecordingConnection receives a reference to it, and it is destroyed only after the recorder. As
// a plain member it would be built too late.
class COwningRecordingConnection : private owned_connection, public CRecordingConnection {
public:
    COwningRecordingConnection(std::unique_ptr<IControllerConnection> connection, IRecordingSink& sink,
                               const IClock& clock, uint64_t startUs,
                               std::function<recorded_device(const std::string& path)> describe)
        : owned_connection{std::move(connection)},
          CRecordingConnection(*owned_connection::inner, sink, clock, startUs, std::move(describe))
    {
    }
};

} // namespace

std::optional<recorded_image> DescribeRecordedImage(const std::filesystem::path& image)
{
    std::ifstream in(image, std::ios::binary);
    if (!in)
        return std::nullopt;
    sha256_ctx context{};
    sha256_init(&context);
    recorded_image described;
    described.path = image.string();
    std::vector<char> chunk(HASH_CHUNK);
    // The last read usually falls short and sets the fail bit, yet its bytes count: 150000 bytes
    // come as 65536, 65536 and 18928, and gcount() lets the third in.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto count = static_cast<size_t>(in.gcount());
        sha256_update(&context, count, reinterpret_cast<const uint8_t*>(chunk.data()));
        described.size += count;
    }
    // Reaching the end also sets the fail bit, so bad() is what tells a real read error.
    if (in.bad())
        return std::nullopt;
    std::array<uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    described.sha256 = HexText(digest.data(), digest.size());
    return described;
}

std::optional<recording_problem> CSessionRecording::Start(const record_request& request, const IClock& clock)
{
    if (!m_File.Create(request.file)) {
        // Saved at once, before another call can change errno.
        const int why = errno;
        return recording_problem{why == EEXIST ? recording_problem::EWhat::Exists
                                               : recording_problem::EWhat::CannotCreate,
                                 why};
    }
    recording_header header;
    header.program = "tavisk-update";
    header.version = TAVISK_VERSION;
    header.startedAt = LocalTimeText(request.startedAt);
    header.command = request.command;
    header.arguments = request.arguments;
    // An image that cannot be read is the command's to report; the recording just lacks it.
    if (!request.image.empty())
        header.image = DescribeRecordedImage(request.image);
    m_Clock = &clock;
    m_Path = request.file;
    // Taken after the image is hashed, so that work does not count as run time.
    m_StartUs = clock.NowUs();
    if (!m_File.Append(HeaderLine(header)))
        return recording_problem{recording_problem::EWhat::CannotWrite, errno};
    // From here on a report's line costs the update's thread no system call.
    m_File.WriteInBackground();
    m_Started = true;
    return std::nullopt;
}

std::unique_ptr<IControllerConnection> CSessionRecording::WrapOwned(
    std::unique_ptr<IControllerConnection> inner, std::function<recorded_device(const std::string& path)> describe)
{
    return std::make_unique<COwningRecordingConnection>(std::move(inner), m_File, *m_Clock, m_StartUs,
                                                        std::move(describe));
}

IControllerConnection& CSessionRecording::Wrap(IControllerConnection& inner,
                                               std::function<recorded_device(const std::string& path)> describe)
{
    // A second call destroys the earlier recorder, and with it the object its returned reference
    // names.
    m_Connection = std::make_unique<CRecordingConnection>(inner, m_File, *m_Clock, m_StartUs, std::move(describe));
    return *m_Connection;
}

bool CSessionRecording::Finish(EExitCode code)
{
    // Also makes a second Finish harmless: the first one clears the flag.
    if (!m_Started)
        return true;
    bool failed = false;
    if (m_Connection) {
        m_Connection->End(ToInt(code), ExitCodeName(code));
        failed = m_Connection->WriteFailed();
    } else {
        const uint64_t now = m_Clock->NowUs();
        // The guard keeps the unsigned difference from wrapping: a start of 5000 and an end of
        // 7500 give 2500, an end of 4999 gives 0.
        failed = !m_File.Append(EndLine(now > m_StartUs ? now - m_StartUs : 0, ToInt(code), ExitCodeName(code)));
    }
    m_File.Close();
    m_Started = false;
    return !failed && !m_File.Failed();
}

} // namespace tavisk
