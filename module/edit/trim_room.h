// The room a trim's output keeps before its data chunk for the metadata a
// host writes into it afterwards, sized from what the source carries.
#pragma once

#include <cstdint>

#include "base/code_kinds.h"
#include "win32/kernel.h"

namespace wave_module {

// The chunks of the source that are neither its audio's (fmt, data, fact,
// ds64) nor filler: what a host may carry over into the output.
struct SourceItems {
    uint64_t bytes = 0;    // all of them, headers and pad bytes included
    uint64_t largest = 0;  // the largest one, likewise
};

// Reads the chunk headers of the source behind input (its position is left
// anywhere): resIoFailed when a read fails short of the end of the file,
// resOutOfMemory when the list of chunks cannot grow.
ModuleResult MeasureSourceItems(HANDLE input, SourceItems* items);

// Bytes of filler body wanted before the data chunk for those items.
uint64_t MetadataRoomFor(const SourceItems& items);

}  // namespace wave_module
