/*
 * Turns the channel counts and byte width of a plain PCM or float file into a frame count and a
 * sample type, counting frames first so that a width refused afterwards still leaves the access
 * mode in the report.
 */
#include "wave/uncompressed_format.h"

#include "wave_import/results.h"

namespace wave_module {

ModuleResult SelectSampleType(Stored stored, StreamDescription& audio, SampleReport& report) {
    static constexpr SampleType kIntegers[] = {kSampleUInt8, kSampleInt16, kSampleInt24, kSampleInt32};
    const uint32_t bytes = audio.bytesPerSample;
    SampleType type;
    if (stored == Stored::kInteger && bytes >= 1 && bytes <= 4) {
        // Indexed by width less one: 12-bit samples fill 2 bytes, so they take entry 1,
        // kSampleInt16.
        type = kIntegers[bytes - 1];
    } else if (stored == Stored::kInteger && bytes == 8) {
        type = kSampleInt64;
    } else if (stored == Stored::kFloat && bytes == 4) {
        type = kSampleFloat32;
    } else if (stored == Stored::kFloat && bytes == 8) {
        type = kSampleFloat64;
    } else {
        report.unconvertible = true;
        return wave_import::resUnsupportedFormat;
    }
    audio.sampleType = type;
    report.type = type;
    return wave_import::resOk;
}

void SetUncompressedLength(StreamDescription& audio, uint64_t dataSize, SampleReport& report) {
    // Both factors must be nonzero, which AnalyseFormat checks for plain formats beforehand. A
    // partial last frame is dropped: 1003 bytes of 16-bit stereo give 1003 / 4 = 250 frames.
    audio.totalFrames = dataSize / (audio.bytesPerSample * audio.sourceChannels);
    audio.sequentialOnly = false;
    report.sequentialOnly = false;
}

ModuleResult DescribePlain(const FormatHeader& f, uint64_t dataSize, StreamDescription& audio,
                           SampleReport& report, Stored stored) {
    SetChannels(audio, f.channels, f.channels);
    SetUncompressedLength(audio, dataSize, report);
    return SelectSampleType(stored, audio, report);
}

}  // namespace wave_module
