/*
 * Gives each update outcome a fixed English phrase; the strings are literals, so the result is
 * never null and the caller frees nothing. The phrases contain spaces and are separate from the
 * names ExitCodeName gives.
 */
#include "update/UpdateOutcome.h"

namespace tavisk {

const char* OutcomeName(EUpdateOutcome outcome)
{
    // Without a default case, a compiler that checks enum switches can report an outcome added
    // without a phrase.
    switch (outcome) {
    case EUpdateOutcome::Success: return "success";
    case EUpdateOutcome::TypeMismatch: return "type mismatch";
    case EUpdateOutcome::FlashInfoFailed: return "flash information failed";
    case EUpdateOutcome::NoContent: return "no content";
    case EUpdateOutcome::BadFlashLayout: return "bad flash layout";
    case EUpdateOutcome::ImageNotOpen: return "image not open";
    case EUpdateOutcome::WriteFailed: return "write failed";
    case EUpdateOutcome::ImageReadFailed: return "image read failed";
    case EUpdateOutcome::VerifyReadFailed: return "verify read failed";
    case EUpdateOutcome::VerifyMismatch: return "verify mismatch";
    case EUpdateOutcome::OutOfStep: return "out of step";
    case EUpdateOutcome::OutOfStepAfterCommit: return "out of step after commit";
    case EUpdateOutcome::HeadCommitUnknown: return "head commit unknown";
    case EUpdateOutcome::HeadNotSaved: return "head not saved";
    case EUpdateOutcome::Interrupted: return "interrupted";
    case EUpdateOutcome::EraseFailed: return "erase failed";
    case EUpdateOutcome::LastBlockNotErasable: return "last block not erasable";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

} // namespace tavisk
