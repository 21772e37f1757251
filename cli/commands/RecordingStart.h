#pragma once
// --record FILE on flash, verify and info: the record room's session recording, its problems
// said in the user's language.
#include "record/SessionRecording.h"

#include <string>

namespace tavisk {

class CCommandRecording {
public:
    // Creates the file and writes the header. False, with `message` saying what failed and what
    // to do, when the file exists already or cannot be created.
    bool Start(const record_request& request, const IClock& clock, std::string& message);
    bool Started() const { return m_Recording.Started(); }

    // The connection the command uses from now on: `inner`, recorded.
    IControllerConnection& Wrap(IControllerConnection& inner,
                                std::function<recorded_device(const std::string& path)> describe = {})
    {
        return m_Recording.Wrap(inner, std::move(describe));
    }

    // Writes the last line. A warning for the user when some line could not be written, else empty.
    std::string Finish(EExitCode code);

private:
    CSessionRecording m_Recording;
};

} // namespace tavisk
