// Requests are converted and de-interleaved in one pass straight from the
// reader's cached block into the host's buffers, without passing through
// the handler's block.
#pragma once

#include "audio/import_cursor.h"

namespace wave_module {

class AsyncFileReader;
class AudioHandler;

// Delivers, from the cursor's position on, the whole frames of the request
// that the cached block holding that position contains, advancing the
// cursor as AudioHandler::CopyOut does. False when it delivered nothing: the
// frame there straddles two cached blocks or the end of the file, the
// handler's frames are not the file's bytes, the file is closed (file null),
// or the block could not be had; the handler's block path then serves the
// frames (and meets any failure itself).
bool CopyOutFromCache(AudioHandler& handler, AsyncFileReader* file, float* const* buffers,
                      ImportCursor& cursor);

}  // namespace wave_module
