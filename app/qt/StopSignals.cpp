#include "app/qt/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tavisk {

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's write end for the handler; -1 while no watcher lives.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

struct sigaction previousActions[std::size(STOP_SIGNALS)];

extern "C" void OnStopSignal(int signal)
{
    // Only what is safe in a handler: one byte written, errno as it was. A full pipe already
    // holds a request.
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

CStopSignals::CStopSignals(stop_handler onStop) : m_OnStop(std::move(onStop))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_ReadEnd = ends[0];
    m_WriteEnd = ends[1];
    signalPipe.store(m_WriteEnd);
    m_Notifier = std::make_unique<QSocketNotifier>(m_ReadEnd, QSocketNotifier::Read);
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, [this] { ReadSignals(); });

    struct sigaction ask {};
    ask.sa_handler = OnStopSignal;
    sigemptyset(&ask.sa_mask);
    // Reads and waits the signal cuts short start again; the pipe says the rest.
    ask.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &ask, &previousActions[i]);
}

CStopSignals::~CStopSignals()
{
    if (m_Notifier == nullptr)
        return;
    for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &previousActions[i], nullptr);
    signalPipe.store(-1);
    m_Notifier.reset();
    ::close(m_ReadEnd);
    ::close(m_WriteEnd);
}

void CStopSignals::ReadSignals()
{
    unsigned char received[16];
    ssize_t count = 0;
    while ((count = ::read(m_ReadEnd, received, sizeof received)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int signal = received[i];
            // Asked once is enough: a second signal changes nothing the first did not.
            if (m_FirstSignal != 0)
                continue;
            m_FirstSignal = signal;
            if (m_OnStop)
                m_OnStop(signal);
        }
    }
}

} // namespace tavisk
