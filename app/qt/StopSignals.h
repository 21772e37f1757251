#pragma once
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, the session ending at logout or shutdown, the terminal
// closed) reach the Qt main loop as a call on the window's thread: the handler only writes the
// signal's number to a pipe, which a socket notifier reads. While one of these lives the three
// signals only ask; the earlier handlers come back when it is destroyed.
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace tavisk {

class CStopSignals {
public:
    using stop_handler = std::function<void(int signal)>;

    // Watching() is false when the pipe could not be made: the signals then keep their defaults.
    explicit CStopSignals(stop_handler onStop);
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    bool Watching() const { return m_Notifier != nullptr; }
    // The first signal that asked, 0 while none has.
    int FirstSignal() const { return m_FirstSignal; }

private:
    void ReadSignals();

    stop_handler m_OnStop;
    int m_ReadEnd = -1;
    int m_WriteEnd = -1;
    int m_FirstSignal = 0;
    std::unique_ptr<QSocketNotifier> m_Notifier;
};

// The exit code of a program that ended because `signal` asked it to: 128 + the signal's
// number, as a shell reports a program the signal ended (130 for Ctrl-C, the command line's
// "interrupted").
constexpr int ExitCodeAfterSignal(int signal)
{
    return 128 + signal;
}

} // namespace tavisk
