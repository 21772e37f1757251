#pragma once
// The message a failed update leaves the player: what failed in one sentence, the next step and
// where the update log is, in the user's language; and a success's message with the log's place.
#include "update/EndingWords.h"
#include "update/Texts.h"
#include "update/UpdateOutcome.h"

#include <string>
#include <string_view>

namespace tavisk {

// The text of the message box after an update that ended with `result` (anything but success):
// the cause in the words every front end uses. `flashTouched`: erasing had begun.
std::u16string FailureMessageText(const ILanguageSource& language, const update_result& result, bool flashTouched,
                                  std::u16string_view logPath);

// The success box's text followed by where the update log is.
std::u16string SuccessMessageWithLogText(const ILanguageSource& language, std::u16string_view logPath);

// The instruction text while another updater holds the controller: who holds it and what to do.
std::u16string BusyText(const ILanguageSource& language);

// The text shown when a click starts no update because the last one failed and the controller
// has not been plugged in again since.
std::u16string NotStartedMessageText(const ILanguageSource& language, std::u16string_view logPath);

} // namespace tavisk
