#pragma once
// The update's progress on a console: a redrawn bar on a terminal, plain lines otherwise,
// nothing when quiet. Errors are not its business: main() prints those.
#include "update/Texts.h"
#include "hid/Clock.h"
#include "update/UpdateView.h"

#include <ostream>

enum class EProgressStyle { Bar, Lines, Quiet };

class CConsoleView : public IUpdateView {
public:
    CConsoleView(std::ostream& out, EProgressStyle style, const IClock& clock, const ILanguageSource& language);

    void EnableUpdateButton(bool) override {}
    void SetProgress(uint32_t) override {}
    void ShowSuccessLabel() override {}
    void ShowSuccessMessage() override;
    void OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total) override;

    // Ends a bar line that is still open, so that the next message starts on its own line.
    void Finish();

private:
    void DrawBar(EUpdatePhase phase, uint64_t done, uint64_t total, bool force);
    // A phase that ends shows as complete on its own line.
    void CompletePhaseLine();
    void PrintLine(EUpdatePhase phase, uint64_t done, uint64_t total);

    std::ostream& m_Out;
    EProgressStyle m_Style;
    const IClock& m_Clock;
    const ILanguageSource& m_Language;
    bool m_PhaseSeen[8] = {};
    bool m_BarOpen = false;
    bool m_Succeeded = false;
    EUpdatePhase m_BarPhase = EUpdatePhase::TypeCheck;
    uint64_t m_BarTotal = 0;
    uint64_t m_LastDrawMs = 0;
    uint64_t m_WriteStartMs = 0;
    uint64_t m_LastPercentLine = 0;
};

// "1:05" for 65 seconds.
std::string FormatDuration(uint64_t seconds);
