#pragma once
// The progress board on a terminal: the controllers' lines redrawn together in place (cursor up,
// clear line) by one writer under one lock, so that lines from several threads never
// interleave. Messages are printed above the board, which is then drawn again below them.
#include "cli/terminal/ProgressBoard.h"
#include "cli/terminal/WholeLineBuffer.h"
#include "hid/Clock.h"

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tavisk {

class CLiveBoard {
public:
    // `columns` gives the terminal's width at each redraw; none or 0: no limit. `clock` paces
    // the redraws.
    CLiveBoard(std::ostream& out, const IClock& clock, std::function<int()> columns,
               const std::vector<std::string>& controllers);

    // Progress of row `row`: drawn at once when its phase changes or it completes, otherwise
    // at most every REDRAW_INTERVAL_MS.
    void Report(size_t row, EUpdatePhase phase, uint64_t done, uint64_t total);
    // The row's last state ("updated", "failed: ..."), drawn at once.
    void Finish(size_t row, std::string outcome);
    // `text` (whole lines) on `stream` above the board.
    void PrintAbove(std::ostream& stream, const std::string& text);

    // Rows that come and go (the station's controllers as they are plugged in and out): a new
    // row at the bottom, its number for the calls above; a removed row is no longer drawn.
    size_t AddRow(const std::string& controller);
    void RemoveRow(size_t row);
    // One line below the rows (what the board as a whole is doing); empty: none.
    void SetStatus(std::string status);

    static constexpr uint64_t REDRAW_INTERVAL_MS = 100;

private:
    void DrawLocked();
    void EraseLocked();

    std::ostream& m_Out;
    const IClock& m_Clock;
    std::function<int()> m_Columns;
    std::mutex m_Lock;
    std::vector<board_row> m_Rows;
    std::vector<bool> m_Removed;
    std::string m_Status;
    size_t m_DrawnLines = 0;
    uint64_t m_LastDrawMs = 0;
};

// One controller's messages as whole lines above the board, prefixed by the controller.
class CAboveBoardBuffer : public CWholeLineBuffer {
public:
    CAboveBoardBuffer(CLiveBoard& board, std::ostream& stream, std::string controller);
    ~CAboveBoardBuffer() override;

private:
    void EmitLine(const std::string& line) override;

    CLiveBoard& m_Board;
    std::ostream& m_Stream;
    std::string m_Controller;
};

} // namespace tavisk
