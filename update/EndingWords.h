#pragma once
// What ended an update, in the words every front end uses for it: the command line prints them
// as its sentence ("tavisk-update: …."), both windows as the first sentence of their failure
// box. Both languages are kept side by side here, so that a lost connection or a refused write
// is told alike in the terminal and in either window.
#include "update/UpdateOutcome.h"
#include "update/UpdateProcedure.h"

#include <string>
#include <string_view>

namespace tavisk {

// One thing said in English and in Chinese: a clause in lower case without its full stop.
struct said {
    std::u16string_view english;
    std::u16string_view chinese;
};

// Why the run of the update procedure failed (not for a success). `flashTouched`: erasing had
// begun, so an interrupted update leaves incomplete firmware behind.
said EndingCause(const update_result& result, bool flashTouched);

// Another program (the command line, the other window) holds the controller.
said ControllerBusyCause();

// The clause as a sentence of its own: "The connection … was lost." or "……断开了。".
std::u16string AsSentence(std::u16string_view clause, bool chinese);

} // namespace tavisk
