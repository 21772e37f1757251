#pragma once
// What a connection needs of the controller behind it: each request is handed over, and what
// comes back comes at once or some time later, or the link ends. The virtual controller works
// its answers out from its flash; a replay answers what a recorded controller answered.
#include "sim/VirtualController.h"

#include <span>
#include <vector>

namespace tavisk {

class IControllerModel {
public:
    virtual ~IControllerModel() = default;
    // A new connection; whatever is to come at once on it is then in TakeLateReports.
    virtual void BeginSession() = 0;
    // One 65-byte output report in; the input reports the controller sends back at once out.
    virtual std::vector<input_report> HandleOutputReport(std::span<const uint8_t> report) = 0;
    // What comes some time after the last request (or the session's start), each once.
    virtual std::vector<late_report> TakeLateReports() = 0;
    // The link ends now, instead of an answer.
    virtual bool CloseRequested() const = 0;
};

// The virtual controller as a connection sees it.
class CVirtualControllerModel : public IControllerModel {
public:
    explicit CVirtualControllerModel(CVirtualController& controller) : m_Controller(controller) {}
    void BeginSession() override { m_Controller.BeginSession(); }
    std::vector<input_report> HandleOutputReport(std::span<const uint8_t> report) override
    {
        return m_Controller.HandleOutputReport(report);
    }
    std::vector<late_report> TakeLateReports() override { return m_Controller.TakeLateReports(); }
    bool CloseRequested() const override { return m_Controller.CloseRequested(); }

private:
    CVirtualController& m_Controller;
};

} // namespace tavisk
