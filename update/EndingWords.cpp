/*
 * Turns the result of a firmware update into a clause saying why it ended, each held as an English
 * and a Chinese text. EndingCause weighs the facts recorded beside the outcome first, and falls
 * back to a text chosen by the outcome alone. The clauses carry no final stop, and the English
 * ones start in lower case; AsSentence makes a full sentence of one. Nothing here keeps state, so
 * calls may come in any order.
 */
#include "update/EndingWords.h"

namespace tavisk {

namespace {

constexpr said CONNECTION_LOST{u"the connection to the controller was lost during the update",
                               u"升级过程中与手柄的连接断开了"};
constexpr said INTERRUPTED_BEFORE_ERASING{u"the update was interrupted before anything was erased",
                                          u"升级在擦除任何内容之前被中断"};
constexpr said INTERRUPTED{u"the update was interrupted", u"升级被中断"};
constexpr said ERASE_FAILED{u"erasing the controller's flash failed, so nothing was written",
                            u"擦除手柄闪存失败，没有写入任何内容"};

// Reached only through EndingCause, after an interruption, a lost link and a recorded erase
// failure have been ruled out or passed over. A new outcome needs its own case here, or it gets
// the general text at the end.
said OutcomeCause(EUpdateOutcome outcome)
{
    switch (outcome) {
    case EUpdateOutcome::TypeMismatch:
        return {u"this firmware file is made for another controller", u"此固件文件不适用于这个手柄"};
    case EUpdateOutcome::FlashInfoFailed:
        return {u"the controller did not describe its flash", u"手柄没有报告其闪存信息"};
    case EUpdateOutcome::NoContent:
        return {u"the firmware file holds no firmware", u"固件文件中没有固件"};
    case EUpdateOutcome::BadFlashLayout:
        return {u"the controller describes a flash layout that does not fit this image; nothing was erased",
                u"手柄报告的闪存布局与该固件文件不符；没有擦除任何内容"};
    case EUpdateOutcome::ImageNotOpen:
        return {u"the firmware file could not be opened", u"无法打开固件文件"};
    case EUpdateOutcome::WriteFailed:
        return {u"the controller did not acknowledge the firmware data", u"手柄没有确认收到固件数据"};
    case EUpdateOutcome::ImageReadFailed:
        return {u"the firmware file could not be read to the end", u"无法完整读取固件文件"};
    case EUpdateOutcome::VerifyReadFailed:
        return {u"the controller did not report the checksum of the written firmware",
                u"手柄没有报告已写入固件的校验值"};
    case EUpdateOutcome::VerifyMismatch:
        return {u"the firmware in the controller differs from the file", u"手柄中的固件与文件不一致"};
    case EUpdateOutcome::OutOfStep:
        return {u"the controller's answers came out of step (an answer came that no request was waiting for), so "
                u"what they said could not be trusted; the update stopped and nothing was committed",
                u"手柄的应答失序（收到了没有请求在等待的应答），其内容不可信；更新已停止，新固件没有提交"};
    case EUpdateOutcome::OutOfStepAfterCommit:
        return {u"the new firmware was committed, but the controller's answers came out of step after the commit, "
                u"so its check cannot be trusted",
                u"新固件已提交，但提交之后手柄的应答失序，因此其校验结果不可信"};
    case EUpdateOutcome::HeadCommitUnknown:
        return {u"it is unknown whether the controller committed the new firmware: answers out of step came instead "
                u"of its answer",
                u"无法确定手柄是否已提交新固件：收到的是失序的应答，而不是它的应答"};
    case EUpdateOutcome::HeadNotSaved:
        return {u"the controller did not confirm committing the new firmware", u"手柄没有确认提交新固件"};
    case EUpdateOutcome::EraseFailed:
        // Without the unit's address: its refusal came only behind an acknowledgement taken for it.
        return {u"the controller refused to erase part of its flash, and its refusal came only behind an "
                u"acknowledgement; the update stopped and nothing was committed",
                u"手柄拒绝擦除部分闪存，且拒绝应答迟于一个确认应答才到达；更新已停止，新固件没有提交"};
    case EUpdateOutcome::LastBlockNotErasable:
        return {u"the controller's flash cannot hold this firmware file; nothing was erased",
                u"手柄的闪存无法容纳此固件文件，未擦除任何内容"};
    case EUpdateOutcome::Interrupted:
        return INTERRUPTED;
    // Success has no cause to tell, so it leaves the switch and shares the general text with
    // values that match no case.
    case EUpdateOutcome::Success:
        break;
    }
    return {u"the update failed", u"更新失败"};
}

} // namespace

// The order of the checks decides which cause is told when several hold. For example, WriteFailed
// with linkLost set gives the lost connection, not the missing acknowledgement.
said EndingCause(const update_result& result, bool flashTouched)
{
    // Tested before linkLost, so an interrupted update is told as interrupted even if the link
    // went too. Only here does flashTouched matter.
    if (result.outcome == EUpdateOutcome::Interrupted)
        return flashTouched ? INTERRUPTED : INTERRUPTED_BEFORE_ERASING;
    // A write or a read that failed because the link went is told as the lost link.
    if (result.linkLost)
        return CONNECTION_LOST;
    // An unreadable file keeps its own text even when an erase failure was recorded. Any other
    // outcome that gets this far, EraseFailed included, gives way to ERASE_FAILED when
    // eraseFailedAt is set.
    if (result.eraseFailedAt && result.outcome != EUpdateOutcome::ImageReadFailed)
        return ERASE_FAILED;
    return OutcomeCause(result.outcome);
}

said ControllerBusyCause()
{
    return {u"the controller is in use by another program", u"手柄正被另一个程序占用"};
}

// The caller picks the language of the clause; the flag must match it, as the text is not
// examined.
std::u16string AsSentence(std::u16string_view clause, bool chinese)
{
    std::u16string sentence(clause);
    if (chinese)
        return sentence + u"。";
    // Only a to z are raised, so a clause starting with anything else stays as it is, and an empty
    // one becomes a lone full stop. For 'c': 99 - 97 + 65 = 67, which is 'C'.
    if (!sentence.empty() && sentence[0] >= u'a' && sentence[0] <= u'z')
        sentence[0] = static_cast<char16_t>(sentence[0] - u'a' + u'A');
    return sentence + u".";
}

} // namespace tavisk
