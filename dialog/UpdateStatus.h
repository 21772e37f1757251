#pragma once
// The status line under the progress bar: the image's version, the step the update is at and,
// while the controller's flash is being changed, the warning not to unplug it. The bar alone sits
// full through the verification, the commit and the end, a few seconds in which the line still
// says what happens.
#include "update/Texts.h"
#include "update/UpdateView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

enum class EStatusStep { Identifying, Erasing, Writing, Verifying, Committing, Ending };

struct update_status {
    EStatusStep step = EStatusStep::Identifying;
    // Writing only: the progress bar's position (at most 100), so that the line and the bar agree
    // and change together.
    uint32_t percent = 0;
    bool operator==(const update_status&) const = default;
};

// The step a phase report puts the line at; writing at `barPosition`.
update_status StatusOfPhase(EUpdatePhase phase, uint32_t barPosition);

// From the erase on, the controller holds incomplete firmware until the update has ended.
bool FlashBeingChanged(EStatusStep step);

// "Firmware 2.16 beta 3: writing 42 %", then on a second line "Do not unplug the controller."
// while the flash is being changed; in Chinese for the Chinese user.
std::u16string UpdateStatusText(const ILanguageSource& language, std::u16string_view imageVersion,
                                const update_status& status);

} // namespace tavisk
