// A stand-in for the hidapi library, loaded into tavisk-update with LD_PRELOAD by the end-to-end
// tests: its controllers are tavisk-emulator processes. TAVISK_TEST_HID_PORTS lists their
// loopback ports ("5555,5556"); each is listed as one controller in update mode whose path is
// "emulated-hid:N" (N counts from 0) and whose serial number is "EMULATED-N". A report written to
// it goes to the emulator as the 65 bytes of the emulator link; a report read from it comes back
// without its report ID byte, as the hidraw backend hands over reports without numbers.
// Loopback only, and for tests only: nothing in the product loads it.
#include <hidapi.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <cwchar>

struct hid_device_ {
    int socket = -1;
};

namespace {

constexpr size_t EMULATOR_REPORT_LENGTH = 65;
const char PATH_PREFIX[] = "emulated-hid:";

std::vector<unsigned short> Ports()
{
    std::vector<unsigned short> ports;
    const char* text = std::getenv("TAVISK_TEST_HID_PORTS");
    while (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const unsigned long port = std::strtoul(text, &end, 10);
        if (end == text || port == 0 || port > 65535)
            break;
        ports.push_back(static_cast<unsigned short>(port));
        text = *end == ',' ? end + 1 : end;
    }
    return ports;
}

wchar_t* WideCopy(const std::string& text)
{
    auto* wide = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    for (size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<wchar_t>(text[i]);
    return wide;
}

// Receives exactly `length` bytes within `timeoutMs` (-1: no limit): 1, 0 on time-out, -1 when the
// connection ended. Bytes of a report that arrived only in part wait in the socket: a read peeks
// until the whole report is there.
int ReceiveReport(int socket, unsigned char* report, int timeoutMs)
{
    for (;;) {
        unsigned char peeked[EMULATOR_REPORT_LENGTH];
        const ssize_t waiting = recv(socket, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
        if (waiting == 0)
            return -1;
        if (waiting == static_cast<ssize_t>(EMULATOR_REPORT_LENGTH))
            return recv(socket, report, EMULATOR_REPORT_LENGTH, MSG_WAITALL) == static_cast<ssize_t>(EMULATOR_REPORT_LENGTH)
                       ? 1
                       : -1;
        if (waiting < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (timeoutMs == 0)
            return 0;
        pollfd entry{socket, POLLIN, 0};
        // More bytes of a partial report wake the poll; a short wait keeps a partial report from
        // spinning.
        const int ready = poll(&entry, 1, timeoutMs < 0 ? 10 : (timeoutMs < 10 ? timeoutMs : 10));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (timeoutMs > 0)
            timeoutMs = timeoutMs > 10 ? timeoutMs - 10 : 0;
    }
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

struct hid_device_info* HID_API_EXPORT HID_API_CALL hid_enumerate(unsigned short, unsigned short)
{
    const std::vector<unsigned short> ports = Ports();
    hid_device_info* first = nullptr;
    for (size_t i = ports.size(); i-- > 0;) {
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup((PATH_PREFIX + std::to_string(i)).c_str());
        info->vendor_id = CONTROLLER_VENDOR_ID;
        info->product_id = CONTROLLER_PRODUCT_ID;
        info->serial_number = WideCopy("EMULATED-" + std::to_string(i));
        info->product_string = WideCopy("Tavisk controller");
        info->usage_page = 0xFF00;
        info->usage = 1;
        info->interface_number = 0;
        info->next = first;
        first = info;
    }
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devices)
{
    while (devices != nullptr) {
        hid_device_info* next = devices->next;
        std::free(devices->path);
        std::free(devices->serial_number);
        std::free(devices->product_string);
        std::free(devices);
        devices = next;
    }
}

hid_device* HID_API_EXPORT HID_API_CALL hid_open_path(const char* path)
{
    const std::vector<unsigned short> ports = Ports();
    const size_t prefix = sizeof PATH_PREFIX - 1;
    char* end = nullptr;
    const unsigned long index =
        std::strncmp(path, PATH_PREFIX, prefix) == 0 ? std::strtoul(path + prefix, &end, 10) : ports.size();
    if (index >= ports.size() || end == nullptr || *end != '\0') {
        errno = ENOENT;
        return nullptr;
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(ports[index]);
    if (socket < 0 || connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (socket >= 0)
            close(socket);
        errno = error == ECONNREFUSED ? ENOENT : error;
        return nullptr;
    }
    const int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* device = new hid_device;
    device->socket = socket;
    return device;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* device)
{
    if (device == nullptr)
        return;
    close(device->socket);
    delete device;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* device, const unsigned char* data, size_t length)
{
    unsigned char report[EMULATOR_REPORT_LENGTH] = {};
    std::memcpy(report, data, length < sizeof report ? length : sizeof report);
    if (send(device->socket, report, sizeof report, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof report)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* device, unsigned char* data, size_t length,
                                                 int milliseconds)
{
    unsigned char report[EMULATOR_REPORT_LENGTH];
    const int got = ReceiveReport(device->socket, report, milliseconds);
    if (got <= 0) {
        if (got < 0)
            errno = EIO;
        return got;
    }
    // The hidraw backend: a report without a number comes without its ID byte.
    const unsigned char* payload = report[0] == 0 ? report + 1 : report;
    const size_t size = report[0] == 0 ? EMULATOR_REPORT_LENGTH - 1 : EMULATOR_REPORT_LENGTH;
    const size_t copied = length < size ? length : size;
    std::memcpy(data, payload, copied);
    return static_cast<int>(copied);
}

const wchar_t* HID_API_EXPORT HID_API_CALL hid_error(hid_device*)
{
    return L"emulated controller";
}

} // extern "C"
