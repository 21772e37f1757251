#pragma once
// A scripted hidapi: the interfaces it lists, the paths it refuses to open, what each read gives,
// and a record of every call the connection made.
#include "hid/Clock.h"
#include "hid/hidapi/HidapiApi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavisk {

// One hid_read_timeout result: `result` as the library returns it, `bytes` what lands in the buffer.
struct fake_read {
    int result = 0;
    std::vector<uint8_t> bytes;
    int errorNumber = 0;
    // Time the read took on `CFakeHidapi::clock`, when one is set.
    uint32_t elapsedMs = 0;
};

class CFakeHidapi : public IHidapi {
public:
    std::vector<hid_interface_info> interfaces;
    std::map<std::string, int> openErrors; // path -> errno of its failed open
    std::map<std::string, node_holder> holders; // path -> who holds its lock (with EBUSY)
    std::deque<fake_read> reads;           // consumed one per read; none left reads as a time-out
    int writeResult = 0;                   // 0: the number of bytes passed
    std::string errorText = "Permission denied";
    bool exclusive = false; // an open device cannot be opened a second time (macOS)
    CVirtualClock* clock = nullptr; // advanced by each read's elapsedMs
    // Called with every report written, after it is recorded (a device that answers queues reads).
    std::function<void(const std::vector<uint8_t>& report)> onWrite;
    // Called before every open; may change `openErrors` (a refusal that clears).
    std::function<void(const std::string& path)> onOpen;

    // What the connection did.
    int openHandles = 0;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> lockRequests; // the nodes each open asked to lock
    std::set<std::string> locked;                      // the nodes open devices hold
    std::vector<std::vector<uint8_t>> writes;
    std::vector<int> readTimeouts;
    std::vector<size_t> readLengths;

    std::vector<hid_interface_info> Enumerate() override { return interfaces; }

    std::unique_ptr<IHidapiDevice> OpenLocked(const std::string& path, const std::vector<std::string>& lockPaths,
                                              int& errorNumber) override
    {
        errorNumber = 0;
        lockRequests.push_back(lockPaths);
        if (onOpen)
            onOpen(path);
        bool listed = false;
        for (const hid_interface_info& info : interfaces)
            listed = listed || info.path == path;
        if (!listed) {
            errorNumber = ENOENT;
            return nullptr;
        }
        if (const auto refused = openErrors.find(path); refused != openErrors.end()) {
            errorNumber = refused->second;
            return nullptr;
        }
        if (exclusive && openHandles > 0) {
            errorNumber = EBUSY;
            return nullptr;
        }
        // The node locks as the system keeps them: one holder each, whoever asks.
        for (const std::string& node : lockPaths)
            if (locked.count(node) != 0) {
                errorNumber = EBUSY;
                return nullptr;
            }
        opened.push_back(path);
        return std::make_unique<CFakeDevice>(*this, lockPaths);
    }

    std::string Error() override { return errorText; }

    node_holder LockHolder(const std::string& path) override
    {
        const auto holder = holders.find(path);
        return holder != holders.end() ? holder->second : node_holder{};
    }

private:
    class CFakeDevice : public IHidapiDevice {
    public:
        CFakeDevice(CFakeHidapi& owner, const std::vector<std::string>& lockPaths)
            : m_Owner(owner), m_Locks(lockPaths)
        {
            ++m_Owner.openHandles;
            for (const std::string& node : m_Locks)
                m_Owner.locked.insert(node);
        }
        ~CFakeDevice() override
        {
            --m_Owner.openHandles;
            for (const std::string& node : m_Locks)
                m_Owner.locked.erase(node);
        }
        CFakeDevice(const CFakeDevice&) = delete;
        CFakeDevice& operator=(const CFakeDevice&) = delete;

        int Write(const uint8_t* data, size_t length) override
        {
            m_Owner.writes.emplace_back(data, data + length);
            if (m_Owner.onWrite)
                m_Owner.onWrite(m_Owner.writes.back());
            if (m_Owner.writeResult < 0)
                m_LastErrorNumber = EIO;
            return m_Owner.writeResult != 0 ? m_Owner.writeResult : static_cast<int>(length);
        }

        int ReadTimeout(uint8_t* data, size_t length, int milliseconds) override
        {
            m_Owner.readTimeouts.push_back(milliseconds);
            m_Owner.readLengths.push_back(length);
            if (m_Owner.reads.empty()) {
                if (m_Owner.clock != nullptr)
                    m_Owner.clock->Advance(static_cast<uint64_t>(std::max(milliseconds, 0)));
                return 0;
            }
            const fake_read read = m_Owner.reads.front();
            m_Owner.reads.pop_front();
            if (m_Owner.clock != nullptr)
                m_Owner.clock->Advance(read.elapsedMs);
            if (!read.bytes.empty())
                std::memcpy(data, read.bytes.data(), std::min(length, read.bytes.size()));
            m_LastErrorNumber = read.errorNumber;
            return read.result;
        }

        int LastErrorNumber() const override { return m_LastErrorNumber; }
        std::string Error() const override { return "device error"; }

    private:
        CFakeHidapi& m_Owner;
        std::vector<std::string> m_Locks;
        int m_LastErrorNumber = 0;
    };
};

inline hid_interface_info Interface(std::string path, uint16_t vendorId, uint16_t productId)
{
    hid_interface_info info;
    info.path = std::move(path);
    info.vendorId = vendorId;
    info.productId = productId;
    return info;
}

} // namespace tavisk
