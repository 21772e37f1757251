#pragma once
// What the update procedure reports while it runs: the phase it is in, the position of the
// progress bar and how the run ended. The front ends decide what shows it: the dialog its
// button, bar, label and message box, the command line a progress bar or JSON lines, tests a
// record. The procedure never draws itself.
#include "update/UpdateOutcome.h"

#include <cstdint>

namespace tavisk {

enum class EUpdatePhase { TypeCheck, FlashInfo, Erase, Write, Verify, HeadCommit, HeadVerify, Finish };

class IUpdateView {
public:
    virtual ~IUpdateView() = default;
    // Each step of a phase: units erased, bytes written, blocks verified, each out of its total.
    // Every run starts with TypeCheck at 0 of 1; only a committed update reaches Finish, at 0
    // before the controller is told the update has ended and at 1 once the image is let go.
    virtual void OnPhase(EUpdatePhase /*phase*/, uint64_t /*done*/, uint64_t /*total*/) {}
    // The progress bar's position, 0 to 100 as a rule; passed on unchanged even above 100. It
    // follows what is left to read while writing and goes back to 0 when the update succeeds.
    virtual void OnProgress(uint32_t /*position*/) {}
    // How the run ended, reported once. A committed update reports its success after the
    // controller has ended the update and while the image is still held; a refused image type
    // before the refusal is logged; every other ending when the run stops.
    virtual void OnOutcome(EUpdateOutcome /*outcome*/) {}
};

} // namespace tavisk
