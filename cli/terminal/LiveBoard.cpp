/*
 * Keeps a block of progress lines in place at the bottom of a terminal while several threads
 * report to it. The public calls of CLiveBoard take m_Lock, change the state and usually redraw
 * the whole board through DrawLocked, which relies on m_DrawnLines to find the board's first line
 * again. CAboveBoardBuffer feeds a controller's messages to PrintAbove, which makes room for them
 * by erasing the board and drawing it anew.
 */
#include "cli/terminal/LiveBoard.h"

#include "cli/terminal/Utf8.h"

#include <utility>

namespace tavisk {

CLiveBoard::CLiveBoard(std::ostream& out, const IClock& clock, std::function<int()> columns,
                       const std::vector<std::string>& controllers)
    : m_Out(out), m_Clock(clock), m_Columns(std::move(columns))
{
    for (const std::string& controller : controllers)
        m_Rows.push_back(board_row{controller, std::nullopt, 0, 0, ""});
    m_Removed.assign(m_Rows.size(), false);
    const std::lock_guard<std::mutex> guard(m_Lock);
    DrawLocked();
}

void CLiveBoard::Report(size_t row, EUpdatePhase phase, uint64_t done, uint64_t total)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    board_row& state = m_Rows.at(row);
    // The second half is true only for the report that crosses from unfinished to complete, so
    // repeated reports at the total are paced like others.
    const bool changed = state.phase != phase || (done >= total && state.done < state.total);
    state.phase = phase;
    state.done = done;
    state.total = total;
    if (changed || m_Clock.NowMs() - m_LastDrawMs >= REDRAW_INTERVAL_MS)
        DrawLocked();
}

void CLiveBoard::Finish(size_t row, std::string outcome)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    m_Rows.at(row).outcome = std::move(outcome);
    DrawLocked();
}

void CLiveBoard::PrintAbove(std::ostream& stream, const std::string& text)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    // The erase is flushed before the text is written, and the text before the board is redrawn,
    // so the order holds even when `stream` and m_Out are different streams on one terminal.
    EraseLocked();
    stream << text << std::flush;
    DrawLocked();
}

size_t CLiveBoard::AddRow(const std::string& controller)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    m_Rows.push_back(board_row{controller, std::nullopt, 0, 0, ""});
    m_Removed.push_back(false);
    DrawLocked();
    return m_Rows.size() - 1;
}

void CLiveBoard::RemoveRow(size_t row)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    // The row is hidden, not erased from m_Rows, because row numbers are indexes and those handed
    // out earlier must stay valid.
    m_Removed.at(row) = true;
    DrawLocked();
}

void CLiveBoard::SetStatus(std::string status)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    if (status == m_Status)
        return;
    m_Status = std::move(status);
    DrawLocked();
}

void CLiveBoard::EraseLocked()
{
    // Back to the board's first line, then clear to the end of the screen.
    if (m_DrawnLines > 0)
        m_Out << "\x1b[" << m_DrawnLines << "A";
    m_Out << "\r\x1b[J" << std::flush;
    // The cursor now stands where the board began, so the next drawing must not move up.
    m_DrawnLines = 0;
}

void CLiveBoard::DrawLocked()
{
    std::string text;
    if (m_DrawnLines > 0)
        text = "\x1b[" + std::to_string(m_DrawnLines) + "A";
    std::vector<board_row> shown;
    for (size_t row = 0; row < m_Rows.size(); ++row)
        if (!m_Removed[row])
            shown.push_back(m_Rows[row]);
    const int columns = m_Columns ? m_Columns() : 0;
    std::vector<std::string> lines = FormatBoard(shown, columns);
    if (!m_Status.empty())
        lines.push_back(columns > 0 ? FitColumns(m_Status, static_cast<size_t>(columns - 1)) : m_Status);
    for (const std::string& line : lines)
        text += "\r" + line + "\x1b[K\n"; // clear what a longer earlier line left behind
    // Rows removed since the last drawing leave lines behind: cleared to the end of the screen.
    if (lines.size() < m_DrawnLines)
        text += "\x1b[J";
    m_Out << text << std::flush;
    // Each line ends with a newline, so the cursor rests just below the board: after 3 lines the
    // next drawing moves up 3. A line that wrapped would break this count.
    m_DrawnLines = lines.size();
    m_LastDrawMs = m_Clock.NowMs();
}

CAboveBoardBuffer::CAboveBoardBuffer(CLiveBoard& board, std::ostream& stream, std::string controller)
    : m_Board(board), m_Stream(stream), m_Controller(std::move(controller))
{
}

CAboveBoardBuffer::~CAboveBoardBuffer()
{
    // Done here and not left to the base destructor, where the virtual call would no longer reach
    // this class's EmitLine. The board and stream must still exist.
    EmitPartialLine();
}

void CAboveBoardBuffer::EmitLine(const std::string& line)
{
    m_Board.PrintAbove(m_Stream, m_Controller + ": " + line);
}

} // namespace tavisk
