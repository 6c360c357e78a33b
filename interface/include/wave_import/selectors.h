// Request numbers the host passes as the first argument of xImportEntry, with
// what each takes. entry.h gives the rules for all of them: threads, and who
// owns what. "The reader value" is what the file's ReaderSlot holds, passed
// as a pointer.
#pragma once

#include <cstdint>

namespace wave_import {

enum Selector : uint32_t {
    // Before every other request. param1: StartupRecord, both flag words set
    // to kStartupFlagSet. resStartupDone.
    selInit = 0,
    // After the last selGetIndexFormat: the module lets go of its module
    // object, so a later one gives no extension list; files are not touched.
    // A second one does nothing more. resAcknowledged.
    selShutdown = 1,
    // param1: the file's ReaderSlot; param2: its file state, or null. Closes
    // the codec stream, destroys the reader and stores kNoReader; a slot that
    // holds kNoReader already is left alone, stream and all. The file state
    // is left for the host to keep or dispose. Blocks while the reader's
    // read-aheads finish, and the last close in the process until the worker
    // thread has ended. resOk.
    selCloseFile = 8,
    // selCloseFile, then destroys the file state, which the host must not pass
    // again. With a slot that holds kNoReader it destroys only the state, as
    // the host does for one stream of a split file while the reader stays.
    // resOk.
    selDisposeFile = 9,
    // param2: NoticeRecord. Writes the file's channel-count notice into its
    // text: for the streams of a split file before the last, and for a file
    // not all of whose channels reach an output. For any other file text is
    // left untouched. resOk.
    selGetNoticeText = 12,
    // param1: the index of the file type, an integer; param2: FileTypeRecord,
    // filled for index 0. Any other index: resNoMoreFileTypes, nothing
    // written. Keeps no state; any number of times before selShutdown.
    selGetIndexFormat = 14,
    // param1: the reader value; param2: MetadataRecord. The media library's
    // result passes through.
    selGetMetaData = 23,
    // param1: the reader value, of a file opened with kOpenReadWrite;
    // param2: MetadataRecord. The media library's result passes through.
    selSetMetaData = 24,
    // param1: the reader value; param2: ImportAudioRecord with the file
    // state. Fills each buffer with frameCount frames from position, zeros
    // past the end; a negative position, and on a file with
    // kAccessSequentialOnly any position but 0, continues from where the last
    // import ended.
    selImportAudio = 25,
    selAcknowledge = 28,  // unnamed by the host; answered with resAcknowledged
    // param2: ImportAudioRecord, of which only privateData is read: the next
    // selImportAudioNext starts at frame 0. resOk.
    selRewindAudio = 29,
    // selImportAudio from where the last selImportAudioNext of the file state
    // ended, which the module writes into ImportAudioRecord.position.
    selImportAudioNext = 30,
    selDecline = 36,  // unnamed by the host; answered with resDeclined
    // param1: InfoRequestRecord; param2: FileInfoRecord. Describes the file
    // and hands over a new file state (FileInfoRecord.privateData). Split into
    // mono streams, it presents the stream asked for and answers
    // resMoreChannels, or resLastChannel for the last.
    selGetInfo = 37,
    // hostParms: StandardParms, the chain to the host's suites; param1: the
    // file's ReaderSlot; param2: FileOpenRecord. On resOk the slot holds the
    // new reader; on failure it is untouched. The first open in the process
    // starts the worker thread.
    selOpenFile = 39,
    // param1: CanTrimRecord. resOk, or resCannotTrim for a file whose frames
    // cannot be copied as stored, as a compressed file's cannot.
    selCanTrim = 43,
    // param1: the source's FileOpenRecord, of which only the path is read;
    // param2: TrimRecord. Copies the whole range before it returns, calling
    // the progress callback after each chunk on the calling thread.
    selTrimFile = 44,
    // param1: the reader value; param2: TimeCodeRecord, filled.
    selGetTimeCode = 52,
    // param1: the reader value, of a file opened with kOpenReadWrite;
    // param2: TimeCodeRecord, read; strings longer than kTimeCodeLimits are
    // cut.
    selSetTimeCode = 53,
};

// Every selector above this one is unsupported (compared unsigned).
inline constexpr uint32_t kHighestSelector = 53;

}  // namespace wave_import
