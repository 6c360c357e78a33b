/*
 * Measures a file's loudness and stores the figures in its 'bext' item, taking care that both
 * concern the same audio. Each pass notes where the audio stands, measures every channel through
 * the module, opens the file for editing, then hands the figures and the noted placement to the
 * store together. An answer that the audio moved starts another pass, up to a fixed number; any
 * other failure ends the command.
 */
#include "loudness_store.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "channel_measures.h"
#include "corvex/broadcast_loudness.h"
#include "edit_open.h"
#include "file_kind.h"
#include "interrupt.h"
#include "loudness_scan.h"
#include "riff_walk.h"
#include "size_repair.h"
#include "target_checks.h"

namespace wavhost {
namespace {

// A file whose audio moves under each measurement (repairs one after
// another) is given up on rather than measured for ever.
constexpr int kMeasurements = 3;

// The loudness of every channel of the file at path, weighted by the
// speakers of its own mask.
bool MeasureLoudness(Session& session, const std::string& path, const std::string& name, Loudness* loudness,
                     std::string* error) {
    std::string chunkError;
    const auto riff = WalkRiff(path, &chunkError);
    // A file whose chunks cannot be walked goes on without a format, so Open below decides whether
    // it can be measured.
    const std::optional<WaveFormat> format = riff ? ReadWaveFormat(path, *riff) : std::nullopt;
    FileChannels file(session.GetHost(), session.Module());
    bool opened = false;
    const int32_t result = file.Open(path, format, &opened);
    if (!opened) {
        *error = OpenFailure(name, result, false);
        return false;
    }
    // Opening and accepting are separate answers: a file can be opened and still have its audio
    // refused, which gets its own message.
    if (result != wave_import::resOk) {
        *error = name + ": the module refuses its audio: " + ResultText(result);
        return false;
    }
    ChannelMeasures measures;
    if (!MeasureChannels(file, format, false, true, &measures, error)) {
        *error = name + ": " + *error;
        return false;
    }
    // Asked even after a successful measurement, so that a Ctrl-C during it ends the command
    // before the store.
    if (Interrupted()) {
        *error = "interrupted; nothing written";
        return false;
    }
    *loudness = *measures.loudness;
    return true;
}

// Converts each figure to hundredths, so -23.0 LUFS becomes -2300; one that does not fit, such as
// a silent file's -infinity, becomes kVfwLoudnessUnknown. The values are placed by position, so
// their order must follow the struct's.
BroadcastLoudness Fields(const Loudness& loudness) {
    auto field = [](double figure) { return BroadcastLoudnessValue(figure).value_or(kVfwLoudnessUnknown); };
    return BroadcastLoudness{field(loudness.integrated), field(loudness.range), field(loudness.truePeak),
                             field(loudness.maxMomentary), field(loudness.maxShortTerm)};
}

}  // namespace

int WriteLoudness(const std::string& given, double waitSeconds, const GlobalOptions& global,
                  const char* command) {
    if (given.empty()) return UsageError(command, "--write-loudness expects one FILE");
    if (given == "-") return UsageError(command, "--write-loudness changes FILE, which cannot be -");
    InterruptScope interruptible;
    std::string error;
    std::string path;
    if (!CheckEditTarget(given, &path, &error)) {
        Complain(command, error);
        return kExitFailure;
    }
    const std::string& name = given;
    auto session = Session::Start(global.modulePath, kOnePassCacheBytes);
    if (!session) return kExitFailure;

    // The figures are stored only for the audio they were measured on: the
    // store checks, under the hold it writes under, that the data chunk
    // stands where it stood before the measurement began.
    Loudness loudness{};
    // Starting as "moved" admits the first pass. If the third still ends so, the loop stops and
    // the failure report below handles it.
    int32_t result = kVfwAudioMoved;
    std::string systemReason;
    for (int measurement = 0; measurement < kMeasurements && result == kVfwAudioMoved; ++measurement) {
        if (measurement > 0)
            Complain(command, name + ": its audio moved while it was measured; measuring again");
        AudioPlacement placement{};
        result =
            WithOwnHandle(path, false, [&](HANDLE file) { return vfwGetAudioPlacement(file, &placement); });
        if (result != kVfwOk) break;
        if (!MeasureLoudness(*session, path, name, &loudness, &error)) {
            Complain(command, error);
            return Interrupted() ? kExitCancelled : kExitFailure;
        }
        // Lives until the end of the pass, so the file is still held open for editing while the
        // store runs.
        host_app::ImportedFile file(session->GetHost(), session->Module());
        if (OpenForEdit(file, path, name, waitSeconds, command) != wave_import::resOk)
            return Interrupted() ? kExitCancelled : kExitFailure;
        const BroadcastLoudness fields = Fields(loudness);
        result =
            WithOwnHandle(path, true, [&](HANDLE own) { return vfwStoreLoudness(own, &fields, &placement); });
        // Read at once, before later calls can replace the system's last error.
        if (result == kVfwIoError) systemReason = LastSystemError();
    }
    if (result != kVfwOk) {
        const std::string hint = EditRefusalHint(path, result);
        Complain(command, name + ": storing the loudness in 'bext': " + MediaResultText(result) +
                              (systemReason.empty() ? "" : ": " + systemReason) +
                              (hint.empty() ? "" : ": " + hint) + "; the old item stays");
        return kExitFailure;
    }
    // Shows the figures as measured, to one decimal: -23.04 LUFS prints as -23.0, though the
    // stored field keeps hundredths.
    std::printf("%s: loudness stored in 'bext': %s\n", name.c_str(), LoudnessText(loudness).c_str());
    return kExitOk;
}

}  // namespace wavhost
