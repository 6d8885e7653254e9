// The table of outputs and the setting that picks one:
//   VORLANE_SOUND_OUTPUT = NAME[:ARGUMENT][,unpaced]
// unset or empty means the first output of the table.
#include <unistd.h>

#include <cstdlib>

#include "diagnostics/Diagnostics.h"
#include "loader/DriverTable.h"
#include "sound/Sound.h"
#include "sound/outputs/Output.h"

namespace vorlane::sound {

namespace {

constexpr OutputDriver kDrivers[] = {
    {"pulse", "the default sink of a PulseAudio or PipeWire server", OpenPulseOutput},
    {"file", "a WAV file of what played (file:PATH)", OpenFileOutput},
    {"null", "plays into nothing", OpenNullOutput},
};

constexpr std::string_view kUnpacedOption = ",unpaced";

}  // namespace

std::span<const OutputDriver> OutputDrivers() {
    return kDrivers;
}

std::string Describe(const AudioFormat& f) {
    return std::to_string(f.channels) + " channel(s) of " + std::to_string(f.bytesPerSample * 8) +
           "-bit at " + std::to_string(f.rate) + " Hz";
}

void ReportSoundProblem(std::string_view message) {
    vorlane::diag::Line(message);
}

std::unique_ptr<Output> OpenConfiguredOutput(std::function<void()> wake, OSErr& err) {
    const char* env = std::getenv("VORLANE_SOUND_OUTPUT");
    // setting and name view the environment's string without copying it; only the argument is
    // copied, into request, before the driver opens.
    std::string_view setting = env ? env : "";
    if (setting.empty())
        setting = kDrivers[0].name;

    OutputRequest request;
    request.wake = std::move(wake);
    // Taken off the end before the colon is looked for, so that it does not become part of the
    // argument: file:a.wav,unpaced leaves file:a.wav.
    if (setting.size() >= kUnpacedOption.size() && setting.ends_with(kUnpacedOption)) {
        request.paced = false;
        setting.remove_suffix(kUnpacedOption.size());
    }
    std::string_view name = setting;
    // Only the first colon separates, so a path may hold others: file:a:b.wav gives the name file
    // and the argument a:b.wav.
    if (auto colon = setting.find(':'); colon != std::string_view::npos) {
        name = setting.substr(0, colon);
        request.argument = setting.substr(colon + 1);
    }
    const OutputDriver& driver =
        vorlane::loader::FindDriver<OutputDriver>(kDrivers, name, "VORLANE_SOUND_OUTPUT");
    // Only the argument is dropped when FindDriver settles on a driver of another name;
    // request.paced keeps what the setting said.
    if (driver.name != name)
        request.argument.clear();  // the argument was meant for another output
    // A string_view need not end in a null byte, which %s relies on, hence the copy into a
    // std::string.
    vorlane::diag::Verbosef("output", "%s%s", std::string(driver.name).c_str(),
                            request.paced ? "" : ", unpaced");
    return driver.open(request, err);
}

}  // namespace vorlane::sound
