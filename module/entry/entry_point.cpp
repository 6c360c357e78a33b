// The module's one exported function: every request of the host arrives here
// and goes to exactly one handler, whose result goes back unchanged.
#include <cstdint>

#include "entry/handlers.h"
#include "entry/out_of_memory.h"
#include "wave_import/abi.h"
#include "wave_import/results.h"
#include "wave_import/selectors.h"

using namespace wave_import;
using namespace wave_module;

namespace {

int32_t Dispatch(uint32_t selector, void* hostParms, void* param1, void* param2) {
    // Switched as the enum so that the compiler flags a named selector
    // without a case.
    switch (static_cast<Selector>(selector)) {
        case selInit: return HandleInit(hostParms, param1, param2);
        case selShutdown: return HandleShutdown(hostParms, param1, param2);
        case selCloseFile: return HandleCloseFile(hostParms, param1, param2);
        case selDisposeFile: return HandleDisposeFile(hostParms, param1, param2);
        case selGetNoticeText: return HandleGetNoticeText(hostParms, param1, param2);
        case selGetIndexFormat: return HandleGetIndexFormat(hostParms, param1, param2);
        case selGetMetaData: return HandleGetMetaData(hostParms, param1, param2);
        case selSetMetaData: return HandleSetMetaData(hostParms, param1, param2);
        case selImportAudio: return HandleImportAudio(hostParms, param1, param2);
        case selAcknowledge: return resAcknowledged;
        case selRewindAudio: return HandleRewindAudio(hostParms, param1, param2);
        case selImportAudioNext: return HandleImportAudioNext(hostParms, param1, param2);
        case selDecline: return resDeclined;
        case selGetInfo: return HandleGetInfo(hostParms, param1, param2);
        case selOpenFile: return HandleOpenFile(hostParms, param1, param2);
        case selCanTrim: return HandleCanTrim(hostParms, param1, param2);
        case selTrimFile: return HandleTrimFile(hostParms, param1, param2);
        case selGetTimeCode: return HandleGetTimeCode(hostParms, param1, param2);
        case selSetTimeCode: return HandleSetTimeCode(hostParms, param1, param2);
    }
    // The selector is a raw number from the host: the values between the
    // named ones, those past the highest and (as unsigned numbers) negative
    // ones have no handler.
    return resUnsupportedSelector;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t XIMPORT_CDECL xImportEntry(uint32_t selector,
                                                                                     void* hostParms,
                                                                                     void* param1,
                                                                                     void* param2) {
    // Failures reach the host only as result codes.
    return ResultOrOutOfMemory([&] { return Dispatch(selector, hostParms, param1, param2); });
}
