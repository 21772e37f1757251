#pragma once
// One controller, one updater: an exclusive lock on the controller's device node for as long as
// the connection keeps it open, so that a second updater (or `list`) is refused instead of
// interleaving its exchanges with ours.
#include <memory>
#include <string>
#include <vector>

namespace tavisk {

// Who holds a node's lock, when the system can say; process 0 when it cannot.
struct node_holder {
    long process = 0;
    std::string program; // the program's name as the system knows it ("tavisk-update")
};

class CNodeLock {
public:
    // Takes the lock on `path` without waiting. A path that is no file (macOS paths, say) or
    // that cannot be opened is not locked and not refused: the open that follows says why.
    explicit CNodeLock(const std::string& path);
    ~CNodeLock();
    CNodeLock(const CNodeLock&) = delete;
    CNodeLock& operator=(const CNodeLock&) = delete;

    // Another open of the node holds the lock.
    bool Busy() const { return m_Busy; }
    bool Held() const { return m_Descriptor >= 0; }

private:
    int m_Descriptor = -1;
    bool m_Busy = false;
};

// The locks of every HID node of one USB device, so that an updater holding one node of a
// controller holds them all: a second updater cannot reach the controller through another node.
class CDeviceLock {
public:
    // Takes the lock of each of `paths` without waiting; when one is busy, none is kept.
    explicit CDeviceLock(const std::vector<std::string>& paths);

    bool Busy() const { return !m_BusyPath.empty(); }
    // The node whose lock another open holds; empty when none.
    const std::string& BusyPath() const { return m_BusyPath; }

private:
    std::vector<std::unique_ptr<CNodeLock>> m_Locks;
    std::string m_BusyPath;
};

// The process holding the lock on `path`, from the kernel's list of locks (/proc/locks on Linux);
// nothing known elsewhere.
node_holder NodeLockHolder(const std::string& path);

} // namespace tavisk
