// Time code and metadata of a WAVE file, kept in RIFF chunks of the file
// where other programs look for them: the broadcast extension ("bext"),
// "iXML" and the LIST "INFO" chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/kernel.h"

extern "C" {

// The five time code strings as the module hands them to vfwAddTimeData.
struct TimeCodeBlock {
    char string1[28];
    char string2[28];
    char string3[40];
    char string4[40];
    char string5[256];
};
static_assert(offsetof(TimeCodeBlock, string2) == 28);
static_assert(offsetof(TimeCodeBlock, string3) == 56);
static_assert(offsetof(TimeCodeBlock, string4) == 96);
static_assert(offsetof(TimeCodeBlock, string5) == 136);
static_assert(sizeof(TimeCodeBlock) == 392);

// Result codes of the time code and metadata calls.
inline constexpr int32_t kVfwOk = 0;
inline constexpr int32_t kVfwBadArgument = -1;
inline constexpr int32_t kVfwIoError = -2;
inline constexpr int32_t kVfwNotFound = -3;
inline constexpr int32_t kVfwBufferTooSmall = -4;
inline constexpr int32_t kVfwReadOnly = -5;
inline constexpr int32_t kVfwProtectedChunk = -6;
inline constexpr int32_t kVfwNotAtEnd = -7;
inline constexpr int32_t kVfwNotWave = -8;
inline constexpr int32_t kVfwOutOfMemory = -9;
// Another thread is writing the file through the same handle.
inline constexpr int32_t kVfwBusy = -10;
// The change would take the file past its format's size limit (4 GiB for a
// RIFF file), or an item is larger than the call can hold in memory.
inline constexpr int32_t kVfwTooLarge = -11;
// No filler room fits the item and none may be appended: the data chunk
// states a size of 0, which readers take as audio to the end of the file.
inline constexpr int32_t kVfwNoRoom = -12;
// The audio no longer stands where it stood when it was measured.
inline constexpr int32_t kVfwAudioMoved = -13;

// The five time code strings:
//   1  the start time code, "HH:MM:SS:FF", with ';' before the frames at a
//      drop-frame rate ("10:00:00;00")
//   2  the frame rate: "23.976", "24", "25", "29.97", "29.97 DF", "30",
//      "47.952", "48", "50", "59.94", "59.94 DF" or "60"
//   3  the tape or reel name
//   4  the origination date and time, "yyyy-mm-dd hh:mm:ss"
//   5  the description
//
// Get: the start is the bext TimeReference (samples since midnight at the
// file's sample rate) as the label of the frame it falls in (a position
// within a frame rounds down), wrapped to one day; without a bext time
// reference, iXML's TIMESTAMP_SAMPLES_SINCE_MIDNIGHT at its sample rate. The
// rate is iXML's TIMECODE_RATE and TIMECODE_FLAG; without them the rate last
// set through vfwAddTimeData, else 25 (string 2 always names the rate used).
// The tape is iXML's TAPE, date, time and description are bext's. A file
// with neither bext nor iXML gives the strings last set, else five empty
// strings and kVfwNotFound. Strings that vfwAddTimeData set come back
// verbatim until another program changes the file's bext or iXML.
//
// Fills the five strings (buffers of 20, 20, 40, 40 and 256 bytes, each
// string cut to fit with its NUL) and four numbers (always 0). Every place is
// set whatever the result. Null places are skipped.
int32_t vfwGetTimeCode(HANDLE file, char* string1, int32_t* number1, int32_t* number2, char* string2,
                       int32_t* number3, int32_t* number4, char* string3, char* string4, char* string5);
// Set: stores the five strings verbatim, each ended within its field. When
// string 1 is a time code at the rate of string 2 (or, with string 2 empty,
// at the rate the file states or 25), the bext TimeReference becomes the
// first sample of that frame, in place, or in a bext chunk added for it;
// string 5, where given, becomes its description and string 4, where it is a
// date and time, its origination date and time. An iXML chunk, where
// present, takes the rate (and the tape, where string 3 is given, and its
// timestamp). A string 1 that is no time code touches neither. The same
// rules as vfwSetMetaData.
// The write commits in one final step: after a kill or a failure at any
// write the five strings read all old or all new, and kVfwOk means new.
int32_t vfwAddTimeData(HANDLE file, const TimeCodeBlock* block);

// The strings vfwUpdateTimeData takes from the block: bit i-1 for string i.
inline constexpr uint32_t kVfwAllTimeCodeFields = 0x1F;
// As vfwAddTimeData for the strings named in fields; the others stay as
// vfwGetTimeCode reads them, read under the same hold as the write, so two
// updates of different strings at once both stand.
int32_t vfwUpdateTimeData(HANDLE file, const TimeCodeBlock* block, uint32_t fields);

// Items are chunks directly inside the file's first RIFF (or RF64/BW64)
// WAVE chunk, named by their identifier; the time code's chunk is not one
// of them. The INFO codes (INAM, IART, ICMT, ... see broadcast_wave.h) name
// items of the LIST INFO chunk instead: their text, without its NUL.

// type is a four-character code read little-endian from its characters.
// *size brings the room behind buffer and takes back the item's size; a
// buffer too small (or null, for an item of any bytes) gets
// kVfwBufferTooSmall and is left untouched.
int32_t vfwGetMetaData(HANDLE file, uint32_t type, void* buffer, uint32_t* size);
// type has its bytes reversed: the first character in the most significant
// byte. Needs a handle open for writing; identifiers that shape how the audio
// is read are refused (kVfwProtectedChunk). What an interrupted write left
// after the first RIFF chunk goes; other bytes there stay. A bext item
// shorter than its 602 fixed bytes is refused (kVfwBadArgument), and an
// append past the file's size limit (kVfwTooLarge). An INFO item's text
// may not hold a NUL; an empty one removes the item; the INFO lists are
// rewritten as one, and refused past 16 MiB (kVfwTooLarge).
//
// Where a changed chunk goes: into filler room (JUNK, PAD, FLLR, or a copy
// an earlier write retired) that it fits exactly or with room left for a
// filler header, room before the data chunk first; appended at the end only
// when none fits, and never after a data chunk of size 0 (kVfwNoRoom) or
// before bytes another program left after the RIFF chunk (kVfwNotAtEnd).
// Old copies become filler with their bodies zeroed, merged with filler
// beside them; filler left ending the file after the data is cut off. The
// filler right after a plain RIFF header stays, as room for a ds64 chunk.
// The write holds the file against other writers from the first read to the
// last write; a kill or a failure at any write leaves the item as it was or
// as it was meant to become, and kVfwOk means it became so.
int32_t vfwSetMetaData(HANDLE file, uint32_t type, const void* buffer, uint32_t size);

// Parse steps (chunks walked, INFO items merged) this process has taken, for
// measuring how the calls' cost grows with a file's chunks and items.
uint64_t vfwParseSteps(void);

}  // extern "C"
