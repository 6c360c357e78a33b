// The module's one exported function:
//
//   int32_t xImportEntry(uint32_t selector, void* hostParms, void* param1, void* param2)
//
// selectors.h says what each request takes and does, records.h what the
// records hold. Every request comes back with a result code (results.h),
// never with an exception, and is done when the call returns.
//
// Threads. Each selector in selectors.h says which thread may make it, what
// it may overlap and who owns what it is passed. What they share: the host
// may call the entry on any of its threads, and the module takes no lock
// around a file, so requests that name the same reader or the same file
// state must not overlap (its handler, current block, codec stream and file
// positions are used unguarded), while requests about different files may
// run at the same time, also when they are the same file on disk. selInit
// and selShutdown must not overlap any other request. A trim's progress
// callback runs inside its selTrimFile, on that thread.
//
// The module's own thread. From the first successful selOpenFile to the last
// selCloseFile (or selDisposeFile) in the process the module runs one worker
// thread, below normal priority, that completes the blocks it reads ahead: it
// calls the cache suite's add and the buffer suite's release while host
// threads are in other requests, so every suite function must take calls
// from several threads at once. The last close waits for that thread to end.
//
// Ownership. Records, strings and buffers passed in param1 and param2 are the
// host's; the module uses them only during the call (an open copies its path).
// hostParms is read by selOpenFile alone, during the call; the other requests
// pass it through unread. The module owns two things per file, which the host
// holds for it: the reader, in the ReaderSlot from selOpenFile to selCloseFile,
// and each file state, from the selGetInfo that hands it over in
// FileInfoRecord.privateData to the selDisposeFile that destroys it. The
// suites acquired at an open are never released: they must stay valid until
// the last selCloseFile has returned. Host buffers the module obtains are
// released through the buffer suite, each exactly once.
#pragma once

#include <cstdint>

#include "wave_import/abi.h"

extern "C" {
using XImportEntryFn = int32_t(XIMPORT_CDECL*)(uint32_t selector, void* hostParms, void* param1,
                                               void* param2);
inline constexpr const char kXImportEntryName[] = "xImportEntry";
}
