#pragma once
// What the update procedure shows. The dialog implements it with its controls, the command
// line with a progress bar, tests by recording the calls. The procedure never draws itself.
#include <cstdint>

enum class EUpdatePhase { TypeCheck, FlashInfo, Erase, Write, Verify, HeadCommit, HeadVerify, Finish };

class IUpdateView {
public:
    virtual ~IUpdateView() = default;
    virtual void EnableUpdateButton(bool enable) = 0;
    // The progress bar position, 0 to 100 as a rule; passed on unchanged even above 100.
    virtual void SetProgress(uint32_t position) = 0;
    virtual void ShowSuccessLabel() = 0;
    // "更新成功!" or "Updated successful!" by the user's language; returns when the user has
    // closed it.
    virtual void ShowSuccessMessage() = 0;
    // Finer steps for front ends that show more than the bar: units erased, bytes written,
    // blocks verified, each out of its total.
    virtual void OnPhase(EUpdatePhase /*phase*/, uint64_t /*done*/, uint64_t /*total*/) {}
};
