// The calling thread's last-error value and the translation of POSIX errors
// into the platform's error numbers.
#pragma once

#include "win32/kernel.h"

namespace win32k {

void SetError(DWORD error);

// fallback is the number for errors that have no closer platform meaning
// (an I/O error reads as ERROR_READ_FAULT on a read, for example).
DWORD ErrorFromErrno(int posixError, DWORD fallback = ERROR_GEN_FAILURE);

}  // namespace win32k
