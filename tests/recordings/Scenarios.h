#pragma once
// The sessions recorded as fixtures: the virtual controller, well and with one fault each, on a
// small image. make-recordings writes them into this folder; the tests record them afresh too.
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "protocol/FrameLayout.h"
#include "update/UpdateProcedure.h"

#include <ostream>
#include <string>
#include <vector>

namespace tavisk {

struct recorded_scenario {
    std::string name; // the recording is NAME.jsonl
    std::string what;
    std::vector<fault_rule> faults;
    EUpdateMode mode = EUpdateMode::Update;
};

// A failing case names its session.
inline void PrintTo(const recorded_scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// Small enough that each recording is a few tens of KiB: one 4096-byte block, 44 chunks.
constexpr uint32_t RECORDED_IMAGE_CONTENT = 2000;
constexpr const char* RECORDED_IMAGE_NAME = "small.dat";

inline std::vector<uint8_t> RecordedImageBytes()
{
    return MakeImageBytes(RECORDED_IMAGE_CONTENT);
}

inline fault_rule LateCopyFault(uint8_t command, uint32_t occurrence)
{
    fault_rule rule = Fault(command, occurrence, EFaultKind::LateCopy);
    rule.delayMs = 0;
    return rule;
}

inline std::vector<recorded_scenario> RecordedScenarios()
{
    return {
        {"success", "an update that succeeds", {}},
        {"erase-refused", "the controller refuses the first erase (status 2)",
         {Fault(CMD_ERASE_UNIT, 1, EFaultKind::Status, 2)}},
        {"wrong-checksum", "the controller's first block checksum is off by one",
         {Fault(CMD_BLOCK_CRC, 1, EFaultKind::WrongCrc)}},
        {"late-copy", "a copy of the 10th data chunk's answer comes after the next request, ahead of its answer",
         {LateCopyFault(CMD_WRITE_DATA, 10)}},
        {"link-lost-mid-write", "the link ends instead of the 30th data chunk's answer",
         {Fault(CMD_WRITE_DATA, 30, EFaultKind::CloseConnection)}},
        {"stops-answering", "the controller stops answering at the 20th data chunk",
         {Fault(CMD_WRITE_DATA, 20, EFaultKind::Silence)}},
        {"verify-differs", "verify against a controller whose flash is erased", {}, EUpdateMode::VerifyOnly},
    };
}

} // namespace tavisk
