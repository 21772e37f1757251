#pragma once
// A virtual controller served on 127.0.0.1 by a thread of its own, as tavisk-emulator serves it,
// for the benches that drive real updaters over the emulator link.
#include "sim/ChunkPace.h"
#include "sim/EmulatorServer.h"

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tavisk {

class CServedController {
public:
    // `paceSink`, when given, is told each session's chunk times as the session ends.
    explicit CServedController(std::function<void(const CChunkPace&)> paceSink = {})
    {
        std::promise<uint16_t> listening;
        std::future<uint16_t> port = listening.get_future();
        m_Thread = std::thread([this, &listening, paceSink = std::move(paceSink)] {
            controller_config config;
            config.recordReports = false; // a long update would otherwise keep every report
            CVirtualController controller(config);
            CEmulatorServer server(controller, "");
            if (paceSink)
                server.SetPaceSink(paceSink);
            if (!server.Listen({"127.0.0.1", 0})) {
                listening.set_value(0);
                return;
            }
            listening.set_value(server.Port());
            server.Run(m_Stop);
        });
        m_Port = port.get();
    }
    ~CServedController()
    {
        m_Stop = true;
        m_Thread.join();
    }
    CServedController(const CServedController&) = delete;
    CServedController& operator=(const CServedController&) = delete;

    // 0 when it could not listen.
    uint16_t Port() const { return m_Port; }
    std::string DeviceText() const { return "tcp:127.0.0.1:" + std::to_string(m_Port); }

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    uint16_t m_Port = 0;
};

} // namespace tavisk
