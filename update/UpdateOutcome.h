#pragma once

namespace tavisk {

// How a run of the update procedure ended, as the procedure reports it to its view and returns it.
enum class EUpdateOutcome {
    Success,
    TypeMismatch,        // the image is built for another controller type
    FlashInfoFailed,     // the controller did not describe its flash
    NoContent,           // the header says the image has no content
    BadFlashLayout,      // the flash description names no region of this image
    ImageNotOpen,
    WriteFailed,         // a chunk was not acknowledged after every retry
    ImageReadFailed,     // the image could not be read (or ended before the region did)
    VerifyReadFailed,    // the controller gave no CRC for `block`
    VerifyMismatch,      // the controller's CRC of `block` differs from the image's
    OutOfStep,           // answers came out of step before the head commit (asked again where harmless); nothing committed
    OutOfStepAfterCommit, // the head was committed, then answers showed that its checks were out of step
    HeadCommitUnknown,   // answers out of step came instead of the head's: it may be saved
    HeadNotSaved,        // the controller did not acknowledge saving the head
    Interrupted,         // the front end asked to stop; nothing was sent after the exchange in flight
    EraseFailed,         // the controller did not erase the unit at `eraseFailedAt`; nothing was written
    LastBlockNotErasable, // the erase units leave part of the last verify block as it was; nothing was erased
};

const char* OutcomeName(EUpdateOutcome outcome);

} // namespace tavisk
