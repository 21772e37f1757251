// make-recordings DIR: records each fixture session (Scenarios.h) against the virtual controller
// in virtual time, as `tavisk-update --record` records, into DIR: NAME.jsonl, the image they were
// made with, and manifest.json with the outcome each must give when replayed (exit code and the
// log's last line). The same inputs give the same files byte for byte.
#include "cli/commands/RecordingStart.h"
#include "fixtures/RecordedRun.h"
#include "recordings/Scenarios.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace tavisk;

namespace {

namespace fs = std::filesystem;

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (const char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make-recordings DIR\n";
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path image = dir / RECORDED_IMAGE_NAME;
    const std::vector<uint8_t> bytes = RecordedImageBytes();
    if (!WriteFile(image, std::string(bytes.begin(), bytes.end()))) {
        std::cerr << "make-recordings: cannot write " << image << "\n";
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / "tavisk-make-recordings";
    fs::create_directories(work);
    nlohmann::json manifest = nlohmann::json::array();
    for (const recorded_scenario& scenario : RecordedScenarios()) {
        CVirtualController controller;
        for (const fault_rule& fault : scenario.faults)
            controller.AddFault(fault);
        CVirtualClock clock;
        CSimulatedConnection connection(controller, clock);
        recording_header header;
        header.program = "make-recordings";
        header.version = TAVISK_VERSION;
        header.command = ModeCommand(scenario.mode);
        header.arguments = {header.command, RECORDED_IMAGE_NAME, "--simulate"};
        // The image as the test finds it beside the recording: named without the folder.
        header.image = recorded_image{RECORDED_IMAGE_NAME, bytes.size(), ""};
        if (const auto described = DescribeRecordedImage(image))
            header.image->sha256 = described->sha256;
        const fs::path log = work / (scenario.name + ".txt");
        fs::remove(log);
        const command_run run = RecordRun(connection, clock, {image, log, scenario.mode}, header);
        const fs::path file = dir / (scenario.name + ".jsonl");
        if (!WriteFile(file, run.recording)) {
            std::cerr << "make-recordings: cannot write " << file << "\n";
            return 1;
        }
        manifest.push_back({{"recording", file.filename().string()},
                            {"image", RECORDED_IMAGE_NAME},
                            {"what", scenario.what},
                            {"exitCode", static_cast<int>(run.code)},
                            {"logEnd", Utf8(LastLogLine(run.log))}});
        std::printf("%-24s exit %d  %s\n", file.filename().string().c_str(), static_cast<int>(run.code),
                    Utf8(LastLogLine(run.log)).c_str());
    }
    fs::remove_all(work);
    if (!WriteFile(dir / "manifest.json", manifest.dump(2, ' ', false) + "\n")) {
        std::cerr << "make-recordings: cannot write the manifest\n";
        return 1;
    }
    return 0;
}
