// One handler per selector. Each takes the entry's parameters as the host
// passed them and returns the number the host receives, which the entry
// passes on unchanged; a typed code becomes that number through HostResult.
#pragma once

#include <cstdint>

namespace wave_module {

int32_t HandleInit(void* hostParms, void* param1, void* param2);
int32_t HandleShutdown(void* hostParms, void* param1, void* param2);
int32_t HandleCloseFile(void* hostParms, void* param1, void* param2);
int32_t HandleDisposeFile(void* hostParms, void* param1, void* param2);
int32_t HandleGetNoticeText(void* hostParms, void* param1, void* param2);
int32_t HandleGetIndexFormat(void* hostParms, void* param1, void* param2);
int32_t HandleGetMetaData(void* hostParms, void* param1, void* param2);
int32_t HandleSetMetaData(void* hostParms, void* param1, void* param2);
int32_t HandleImportAudio(void* hostParms, void* param1, void* param2);
int32_t HandleRewindAudio(void* hostParms, void* param1, void* param2);
int32_t HandleImportAudioNext(void* hostParms, void* param1, void* param2);
int32_t HandleGetInfo(void* hostParms, void* param1, void* param2);
int32_t HandleOpenFile(void* hostParms, void* param1, void* param2);
int32_t HandleCanTrim(void* hostParms, void* param1, void* param2);
int32_t HandleTrimFile(void* hostParms, void* param1, void* param2);
int32_t HandleGetTimeCode(void* hostParms, void* param1, void* param2);
int32_t HandleSetTimeCode(void* hostParms, void* param1, void* param2);

}  // namespace wave_module
