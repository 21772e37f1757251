#pragma once
// Owners of Win32 handles. Each kind of handle has its own value for "none" and its own call that
// lets it go; an owner makes that call exactly once, on every path: a step that fails half-way,
// an early return, the owner's destruction.
#include <windows.h>

#include <utility>

namespace tavisk {

// `TTraits` gives the handle's type, the value that means none (Invalid) and the call that
// closes it (Close).
template <typename TTraits>
class CUniqueHandle {
public:
    using handle_type = typename TTraits::handle_type;

    CUniqueHandle() = default;
    explicit CUniqueHandle(handle_type handle) : m_Handle(handle) {}
    ~CUniqueHandle() { Reset(); }
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_Handle(other.Release()) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;

    handle_type Get() const { return m_Handle; }
    bool IsValid() const { return m_Handle != TTraits::Invalid(); }
    explicit operator bool() const { return IsValid(); }

    // Closes the handle held, if any, and holds `handle` from now on.
    void Reset(handle_type handle = TTraits::Invalid())
    {
        if (IsValid())
            TTraits::Close(m_Handle);
        m_Handle = handle;
    }
    // The handle, now the caller's to close.
    handle_type Release() { return std::exchange(m_Handle, TTraits::Invalid()); }
    // For the calls that hand a new handle out through a pointer: the one held is closed first.
    handle_type* Put()
    {
        Reset();
        return &m_Handle;
    }

private:
    handle_type m_Handle = TTraits::Invalid();
};

// CreateFileW's handles (devices, files, pipes): none is INVALID_HANDLE_VALUE.
struct file_handle_traits {
    using handle_type = HANDLE;
    static handle_type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(handle_type handle) { CloseHandle(handle); }
};
using CUniqueFileHandle = CUniqueHandle<file_handle_traits>;

// Events and waitable timers: none is null.
struct waitable_handle_traits {
    using handle_type = HANDLE;
    static handle_type Invalid() { return nullptr; }
    static void Close(handle_type handle) { CloseHandle(handle); }
};
using CUniqueWaitableHandle = CUniqueHandle<waitable_handle_traits>;

// A registration for device-change messages to a window.
struct device_notification_traits {
    using handle_type = HDEVNOTIFY;
    static handle_type Invalid() { return nullptr; }
    static void Close(handle_type handle) { UnregisterDeviceNotification(handle); }
};
using CUniqueDeviceNotification = CUniqueHandle<device_notification_traits>;

// A text the system allocated for the caller (FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
struct local_text_traits {
    using handle_type = wchar_t*;
    static handle_type Invalid() { return nullptr; }
    static void Close(handle_type text) { LocalFree(text); }
};
using CUniqueLocalText = CUniqueHandle<local_text_traits>;

} // namespace tavisk
