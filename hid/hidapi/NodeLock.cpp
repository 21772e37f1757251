#include "hid/hidapi/NodeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h> // major, minor (on macOS they come with sys/types.h)
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavisk {

CNodeLock::CNodeLock(const std::string& path)
{
    // A lock of its own open file: it conflicts with every other open of the node, in this
    // process or another, whatever the library does with its own descriptor.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return;
    int locked = 0;
    do
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        m_Descriptor = descriptor;
        return;
    }
    m_Busy = errno == EWOULDBLOCK;
    ::close(descriptor);
}

CNodeLock::~CNodeLock()
{
    // Closing the last descriptor of the open file releases its lock.
    if (m_Descriptor >= 0)
        ::close(m_Descriptor);
}

CDeviceLock::CDeviceLock(const std::vector<std::string>& paths)
{
    // In one order for every updater, so that two racing for one controller meet at its first node.
    std::vector<std::string> ordered = paths;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    for (const std::string& path : ordered) {
        auto lock = std::make_unique<CNodeLock>(path);
        if (lock->Busy()) {
            m_BusyPath = path;
            m_Locks.clear();
            return;
        }
        m_Locks.push_back(std::move(lock));
    }
}

node_holder NodeLockHolder(const std::string& path)
{
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0)
        return {};
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1093 0 EOF": the holder's process, then the file as
    // major:minor (hexadecimal) of its file system and its inode. Lines of waiters start "1: ->".
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", ::major(node.st_dev), ::minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long process = 0;
        if (!(fields >> number >> kind >> mode >> access >> process >> file) || kind != "FLOCK" || file != wanted)
            continue;
        node_holder holder;
        holder.process = process;
        std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
        std::getline(comm, holder.program);
        return holder;
    }
    return {};
}

} // namespace tavisk
