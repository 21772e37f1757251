/*
 * Runs a command's session recording and turns its problems into sentences in the user's language.
 * Start hands the request to m_Recording and, on a problem, picks a clause by its kind, then
 * closes it with a full stop and the advice to name a new file. Finish ends the same recording and
 * returns a warning, or an empty string when every line was written.
 */
#include "cli/commands/RecordingStart.h"

#include "cli/messages/Messages.h"

#include <cctype>
#include <cstring>

namespace tavisk {

namespace {

// strerror's text as the middle of a sentence: "permission denied".
std::string SystemReason(int error)
{
    std::string text = std::strerror(error);
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

bool CCommandRecording::Start(const record_request& request, const IClock& clock, std::string& message)
{
    const std::optional<recording_problem> problem = m_Recording.Start(request, clock);
    // On success `message` is left as the caller passed it.
    if (!problem)
        return true;
    const std::string file = request.file.string();
    switch (problem->what) {
    case recording_problem::EWhat::Exists:
        message = TrFormat("the recording {} exists already; a recording never replaces a file", file);
        break;
    case recording_problem::EWhat::CannotCreate:
        message = TrFormat("cannot create the recording {}: {}", file, SystemReason(problem->systemError));
        break;
    case recording_problem::EWhat::CannotWrite:
        message = TrFormat("cannot write the recording {}: {}", file, SystemReason(problem->systemError));
        break;
    }
    // The full stop as the language writes it.
    message = TrFormat("{}.", message) + " " +
              TrFormat("Nothing was sent to the controller. Name a new file with {}.", request.how);
    return false;
}

std::string CCommandRecording::Finish(EExitCode code)
{
    // Taken before Finish, so the warning's path does not depend on what the recording keeps
    // afterwards.
    const std::filesystem::path path = m_Recording.Path();
    if (m_Recording.Finish(code))
        return {};
    return TrFormat("warning: some lines could not be written to the recording {}.", path.string());
}

} // namespace tavisk
