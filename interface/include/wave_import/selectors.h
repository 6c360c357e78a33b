// Request numbers the host passes as the first argument of xImportEntry, with
// what each takes and, beside each, three notes:
//   Thread:  which thread may make the request.
//   Overlap: which other requests it may run at the same time as.
//   Owns:    who owns each pointer it is passed or hands back, and for how
//            long.
// entry.h gives what holds for every request (the module's own worker
// thread, the suites). "The reader value" is what the file's ReaderSlot
// holds, passed as a pointer. "The file" of a request is its reader and the
// file states made from it; two opens of one file on disk are two files.
#pragma once

#include <cstdint>

namespace wave_import {

enum Selector : uint32_t {
    // Before every other request. param1: StartupRecord, both flag words set
    // to kStartupFlagSet. resStartupDone.
    // Thread: any. Overlap: none; no other request may be running.
    // Owns: param1 is the host's, written during the call.
    selInit = 0,
    // After the last selGetIndexFormat: the module lets go of its module
    // object, so a later one gives no extension list; files are not touched.
    // A second one does nothing more. resAcknowledged.
    // Thread: any. Overlap: none; no other request may be running.
    // Owns: nothing passed; the module object goes when the last holder
    // lets go of it.
    selShutdown = 1,
    // param1: the file's ReaderSlot; param2: its file state, or null. Closes
    // the codec stream, destroys the reader and stores kNoReader; a slot that
    // holds kNoReader already is left alone, stream and all. The file state
    // is left for the host to keep or dispose. Blocks while the reader's
    // read-aheads finish, and the last close in the process until the worker
    // thread has ended. resOk.
    // Thread: any of the host's, but not from inside a suite function: a
    // suite call may come on the worker thread, which the last close waits
    // for. Overlap: requests about other files; none about this one. Owns:
    // the slot is the host's cell; the reader in it is the module's and is
    // gone when the call returns. The file state stays the module's, held by
    // the host until selDisposeFile.
    selCloseFile = 8,
    // selCloseFile, then destroys the file state, which the host must not pass
    // again. With a slot that holds kNoReader it destroys only the state, as
    // the host does for one stream of a split file while the reader stays.
    // resOk.
    // Thread: as selCloseFile. Overlap: requests about other files, and about
    // this file's other states when the slot holds kNoReader; none that
    // names this state or, with a reader in the slot, this reader. Owns:
    // param2 is gone when the call returns, and so is the reader in the
    // slot, if any.
    selDisposeFile = 9,
    // param2: NoticeRecord. Writes the file's channel-count notice into its
    // text: for the streams of a split file before the last, and for a file
    // not all of whose channels reach an output. For any other file text is
    // left untouched. resOk.
    // Thread: any. Overlap: requests about other files; none about this
    // state. Owns: the record and the kNoticeTextCapacity bytes of its text
    // are the host's, the text written during the call; the state is read.
    selGetNoticeText = 12,
    // param1: the index of the file type, an integer; param2: FileTypeRecord,
    // filled for index 0. Any other index: resNoMoreFileTypes, nothing
    // written. Keeps no state; any number of times before selShutdown.
    // Thread: any. Overlap: any request but selInit and selShutdown, itself
    // included. Owns: param2 is the host's, written during the call.
    selGetIndexFormat = 14,
    // param1: the reader value; param2: MetadataRecord. The media library's
    // result passes through.
    // Thread: any. Overlap: requests about other files; none about this one.
    // Owns: the record and its buffer are the host's, the buffer written and
    // the size set during the call.
    selGetMetaData = 23,
    // param1: the reader value, of a file opened with kOpenReadWrite;
    // param2: MetadataRecord. The media library's result passes through.
    // Thread: any. Overlap: requests about other files, also writers of the
    // same file on disk in other processes, whom the media library holds
    // off; none about this file. Owns: the record and its buffer are the
    // host's, read during the call.
    selSetMetaData = 24,
    // param1: the reader value; param2: ImportAudioRecord with the file
    // state. Fills each buffer with frameCount frames from position, zeros
    // past the end; a negative position, and on a file with
    // kAccessSequentialOnly any position but 0, continues from where the last
    // import ended.
    // Thread: any. Overlap: requests about other files, and the module's
    // worker completing this file's read-aheads; none about this file.
    // Owns: the record, its buffer array and the channelCount buffers are
    // the host's, written during the call; the state is the module's, used.
    selImportAudio = 25,
    // Unnamed by the host; answered with resAcknowledged. Thread: any.
    // Overlap: any request. Owns: nothing is read.
    selAcknowledge = 28,
    // param2: ImportAudioRecord, of which only privateData is read: the next
    // selImportAudioNext starts at frame 0. resOk.
    // Thread: any. Overlap: requests about other files; none about this
    // state. Owns: the record is the host's, read during the call.
    selRewindAudio = 29,
    // selImportAudio from where the last selImportAudioNext of the file state
    // ended, which the module writes into ImportAudioRecord.position.
    // Thread, Overlap, Owns: as selImportAudio.
    selImportAudioNext = 30,
    // Unnamed by the host; answered with resDeclined. Thread: any. Overlap:
    // any request. Owns: nothing is read.
    selDecline = 36,
    // param1: InfoRequestRecord; param2: FileInfoRecord. Describes the file
    // and hands over a new file state (FileInfoRecord.privateData). Split into
    // mono streams, it presents the stream asked for and answers
    // resMoreChannels, or resLastChannel for the last.
    // Thread: any. Overlap: requests about other files; none about this one,
    // another selGetInfo of it (for the next stream) included. Owns: both
    // records are the host's, param2 written during the call; the new state
    // is the module's, held by the host from this call to its selDisposeFile.
    selGetInfo = 37,
    // hostParms: StandardParms, the chain to the host's suites; param1: the
    // file's ReaderSlot; param2: FileOpenRecord. On resOk the slot holds the
    // new reader; on failure it is untouched. The first open in the process
    // starts the worker thread.
    // Thread: any. Overlap: requests about other files, other opens
    // included; none about this slot. Owns: hostParms and the suites it
    // leads to are the host's and must stay valid until the last
    // selCloseFile has returned; the record and its path are the host's,
    // the path copied during the call; the new reader is the module's, held
    // in the slot until selCloseFile.
    selOpenFile = 39,
    // param1: CanTrimRecord. resOk, or resCannotTrim for a file whose frames
    // cannot be copied as stored, as a compressed file's cannot.
    // Thread: any. Overlap: requests about other files; none about this
    // state. Owns: the record is the host's, read during the call.
    selCanTrim = 43,
    // param1: the source's FileOpenRecord, of which only the path is read;
    // param2: TrimRecord. Copies the whole range before it returns, calling
    // the progress callback after each chunk on the calling thread.
    // Thread: any; the callback runs on it, inside the call. Overlap:
    // requests about other files, and readers of the source on disk (the
    // trim reads it through a handle of its own); none about this state.
    // Owns: both records, both paths and progressData are the host's, used
    // during the call; the callback gets progressData back untouched.
    selTrimFile = 44,
    // param1: the reader value; param2: TimeCodeRecord, filled.
    // Thread: any. Overlap: requests about other files; none about this one.
    // Owns: the record is the host's, written during the call.
    selGetTimeCode = 52,
    // param1: the reader value, of a file opened with kOpenReadWrite;
    // param2: TimeCodeRecord, read; strings longer than kTimeCodeLimits are
    // cut.
    // Thread, Overlap: as selSetMetaData. Owns: the record is the host's,
    // read during the call.
    selSetTimeCode = 53,
};

// Every selector above this one is unsupported (compared unsigned).
inline constexpr uint32_t kHighestSelector = 53;

}  // namespace wave_import
