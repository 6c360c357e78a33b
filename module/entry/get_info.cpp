// Selector 37: the file's description and its per-file state.
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "entry/host_result.h"
#include "entry/out_of_memory.h"
#include "io/async_file_reader.h"
#include "io/reader_value.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

using namespace wave_import;

// The code the host is told for each encoding: "other" where it has none.
constexpr uint32_t ReportedSampleType(SampleType type) {
    switch (type) {
        case kSampleUInt8: return kReportedSampleTypeUInt8;
        case kSampleInt16: return kReportedSampleTypeInt16;
        case kSampleInt24: return kReportedSampleTypeInt24;
        case kSampleInt32: return kReportedSampleTypeInt32;
        case kSampleFloat32: return kReportedSampleTypeFloat32;
        case kSampleFloat64: return kReportedSampleTypeOther;
        case kSampleInt64: return kReportedSampleTypeOther;
        case kSampleCompressed: return kReportedSampleTypeCompressed;
    }
    return kReportedSampleTypeOther;
}

// The host's record of the file: what the description settled, refused or
// not, and with a new state its channels, frames and the state itself, which
// the host holds until dispose.
void FillFileInfo(WaveFileDescription& description, FileInfoRecord& info) {
    const SampleReport& samples = description.samples;
    if (samples.rate) info.sampleRate = static_cast<float>(*samples.rate);
    if (samples.unconvertible) {
        info.sampleType = kReportedSampleTypeOther;
    } else if (samples.type) {
        info.sampleType = ReportedSampleType(*samples.type);
    }
    if (samples.sequentialOnly) {
        info.accessFlags = *samples.sequentialOnly ? kAccessFlagsCompressed : kAccessFlagsUncompressed;
    }
    if (description.state == nullptr) return;
    info.channelCount = description.state->Handler().OutputChannels();
    info.frameCount = description.state->Handler().TotalFrames();
    info.flag0 = kInfoFlag0Set;
    info.flag1 = kInfoFlag1Set;
    info.privateData = description.state.release();
}

}  // namespace

int32_t HandleGetInfo(void* /*hostParms*/, void* param1, void* param2) {
    const auto* request = static_cast<const InfoRequestRecord*>(param1);
    auto* info = static_cast<FileInfoRecord*>(param2);
    if (request == nullptr || info == nullptr) return resBadRequest;
    const AsyncFileReader* reader = ReaderFromValue(request->reader);
    if (reader == nullptr || reader->AccessHandle() == INVALID_HANDLE_VALUE) return resNotOpen;
    WaveFileDescription description;
    // A read or seek that failed short of the end of the file: the file
    // could not be read, which is no missing chunk. Storage that cannot be
    // had (the chunk records, the handler's vectors) releases everything the
    // call created on the way out.
    const int32_t result = ResultOrOutOfMemory([&] {
        return HostResult(DescribeWaveFile(reader->AccessHandle(), info->streamIndex, description),
                          resIoFailed);
    });
    FillFileInfo(description, *info);
    return result;
}

}  // namespace wave_module
