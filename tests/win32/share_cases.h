// Pairs of opens of one file and whether the second is let in past the
// first handle's share mode. A pair answers the same whether the two
// handles live in one process or in two, so the tests of both read this
// one table.
#pragma once

#include <ostream>

#include "win32/kernel.h"

namespace win32_test {

inline constexpr DWORD kRead = GENERIC_READ;
inline constexpr DWORD kWrite = GENERIC_WRITE;
inline constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
inline constexpr DWORD kShareRead = FILE_SHARE_READ;
inline constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct ShareCase {
    const char* name;
    DWORD heldAccess, heldShare;  // the handle already open
    DWORD access, share;          // the open tried
    bool opens;
};

inline void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

inline constexpr ShareCase kShareCases[] = {
    {"ReadersSharingRead", kRead, kShareRead, kRead, kShareRead, true},
    {"ReaderSharingBothAfterAReaderSharingRead", kRead, kShareRead, kRead, kShareRW, true},
    {"WriterWhereReaderSharesOnlyRead", kRead, kShareRead, kWrite, kShareRW, false},
    {"WriterWhereReaderSharesWrite", kRead, kShareRW, kWrite, kShareRW, true},
    {"WriterNotSharingReadOfReader", kRead, kShareRW, kWrite, FILE_SHARE_WRITE, false},
    {"ReaderNotSharingWriteOfWriter", kWrite, kShareRead, kRead, kShareRead, false},
    {"ReaderSharingWriteOfWriter", kWrite, kShareRead, kRead, kShareRW, true},
    {"ReadWriteThenReaderBothSharing", kReadWrite, kShareRW, kRead, kShareRW, true},
    {"ReaderDenyingWritingAfterAWriter", kReadWrite, kShareRW, kRead, kShareRead, false},
    {"SecondWriterAfterOneThatDeniesWriting", kReadWrite, kShareRead, kReadWrite, kShareRW, false},
    {"WritersSharingWriting", kReadWrite, kShareRW, kReadWrite, kShareRW, true},
    {"WritersSharingWrite", kWrite, FILE_SHARE_WRITE, kWrite, FILE_SHARE_WRITE, true},
    {"WriterThenExclusiveWriter", kWrite, FILE_SHARE_WRITE, kWrite, 0, false},
    {"ExclusiveReaderThenReader", kRead, 0, kRead, kShareRW, false},
    {"ReaderThenExclusiveReader", kRead, kShareRW, kRead, 0, false},
    {"ReaderAfterAnExclusiveWriter", kWrite, 0, kRead, kShareAll, false},
    {"ExclusiveOpenAfterAReader", kRead, kShareAll, kRead, 0, false},
    {"NoDataAccessThenExclusive", 0, 0, kReadWrite, 0, true},
    {"ExclusiveThenNoDataAccess", kReadWrite, 0, 0, 0, true},
    {"NoAccessAfterAnExclusiveWriter", kWrite, 0, 0, kShareAll, true},
};

}  // namespace win32_test
