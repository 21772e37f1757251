#include "cli/commands/RecordingStart.h"

#include "cli/messages/Messages.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tavisk {

namespace {

constexpr size_t HASH_CHUNK = 64 * 1024;

struct digest_context_free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// strerror's text as the middle of a sentence: "permission denied".
std::string SystemReason(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string LocalTimeText(const std::tm& local)
{
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) != 0 ? text : "";
}

} // namespace

std::optional<recorded_image> DescribeImage(const std::filesystem::path& image)
{
    std::ifstream in(image, std::ios::binary);
    const std::unique_ptr<EVP_MD_CTX, digest_context_free> context(EVP_MD_CTX_new());
    if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    recorded_image described;
    described.path = image.string();
    std::vector<char> chunk(HASH_CHUNK);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto count = static_cast<size_t>(in.gcount());
        if (EVP_DigestUpdate(context.get(), chunk.data(), count) != 1)
            return std::nullopt;
        described.size += count;
    }
    if (in.bad())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    described.sha256 = HexText(digest, length);
    return described;
}

bool CCommandRecording::Start(const record_request& request, const IClock& clock, std::string& message)
{
    if (!m_File.Create(request.file)) {
        const int why = errno;
        message = why == EEXIST ? TrFormat("the recording {} exists already; a recording never replaces a file",
                                           request.file.string())
                                : TrFormat("cannot create the recording {}: {}", request.file.string(),
                                           SystemReason(why));
        // The full stop as the language writes it.
        message = TrFormat("{}.", message) + " " +
                  TrFormat("Nothing was sent to the controller. Name a new file with {}.", request.how);
        return false;
    }
    recording_header header;
    header.program = "tavisk-update";
    header.version = TAVISK_VERSION;
    header.startedAt = LocalTimeText(request.startedAt);
    header.command = request.command;
    header.arguments = request.arguments;
    // An image that cannot be read is the command's to report; the recording just lacks it.
    if (!request.image.empty())
        header.image = DescribeImage(request.image);
    m_Clock = &clock;
    m_Path = request.file;
    m_StartUs = clock.NowUs();
    if (!m_File.Append(HeaderLine(header))) {
        const int why = errno;
        const std::string what = TrFormat("cannot write the recording {}: {}", request.file.string(), SystemReason(why));
        message = TrFormat("{}.", what) + " " +
                  TrFormat("Nothing was sent to the controller. Name a new file with {}.", request.how);
        return false;
    }
    // From here on a report's line costs the update's thread no system call.
    m_File.WriteInBackground();
    m_Started = true;
    return true;
}

namespace {

// A recorded connection that owns the connection it records.
struct owned_connection {
    std::unique_ptr<IControllerConnection> inner;
};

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

std::unique_ptr<IControllerConnection> CCommandRecording::WrapOwned(
    std::unique_ptr<IControllerConnection> inner, std::function<recorded_device(const std::string& path)> describe)
{
    return std::make_unique<COwningRecordingConnection>(std::move(inner), m_File, *m_Clock, m_StartUs,
                                                        std::move(describe));
}

IControllerConnection& CCommandRecording::Wrap(IControllerConnection& inner,
                                               std::function<recorded_device(const std::string& path)> describe)
{
    m_Connection = std::make_unique<CRecordingConnection>(inner, m_File, *m_Clock, m_StartUs, std::move(describe));
    return *m_Connection;
}

std::string CCommandRecording::Finish(EExitCode code)
{
    if (!m_Started)
        return {};
    bool failed = false;
    if (m_Connection) {
        m_Connection->End(ToInt(code), ExitCodeName(code));
        failed = m_Connection->WriteFailed();
    } else {
        const uint64_t now = m_Clock->NowUs();
        failed = !m_File.Append(EndLine(now > m_StartUs ? now - m_StartUs : 0, ToInt(code), ExitCodeName(code)));
    }
    m_File.Close();
    failed = failed || m_File.Failed();
    if (!failed)
        return {};
    return TrFormat("warning: some lines could not be written to the recording {}.", m_Path.string());
}

} // namespace tavisk
