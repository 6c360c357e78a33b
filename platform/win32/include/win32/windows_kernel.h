// The kernel services on Windows itself: the toolchain's own <windows.h>,
// with the few names and overloads the module's code relies on beyond it.
// The system's declarations are included, never restated; what differs from
// the stand-in's header is absorbed here, so the code above sees one set of
// names on both builds:
// - DWORD is unsigned long, not uint32_t: out-parameters that the code keeps
//   in uint32_t get overloads that pass through a DWORD;
// - WCHAR is wchar_t, while the host's strings are char16_t: overloads take
//   char16_t paths (the same UTF-16 code units);
// - <windows.h> defines cdecl (and other words) as macros; nothing below
//   uses them as words.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#ifdef FindResource
// A macro there; the host library's module object has a method of the name.
#undef FindResource
#endif

static_assert(sizeof(HANDLE) == 4 && sizeof(ULONG_PTR) == 4, "32-bit platform");
static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 code units");
static_assert(sizeof(DWORD) == sizeof(uint32_t));
static_assert(sizeof(OVERLAPPED) == 20);

// Completion status left in OVERLAPPED.Internal (the system's NTSTATUS
// values, which <windows.h> leaves to the driver headers).
inline constexpr ULONG_PTR STATUS_SUCCESS = 0;
inline constexpr ULONG_PTR STATUS_END_OF_FILE = 0xC0000011u;

// Unbuffered (FILE_FLAG_NO_BUFFERING) transfers need file offsets, lengths
// and buffer addresses that are multiples of the volume's sector size; this
// many bytes is a multiple of every sector size in use, and the least the
// code asks for.
inline constexpr DWORD kUnbufferedAlignment = 4096;

namespace win32_layer {
inline LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
inline DWORD* Dword(uint32_t* value) { return reinterpret_cast<DWORD*>(value); }
inline LONG* Long(int32_t* value) { return reinterpret_cast<LONG*>(value); }
}  // namespace win32_layer

// char16_t paths.
inline HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    return ::CreateFileW(win32_layer::Wide(path), access, shareMode, security, disposition,
                         flagsAndAttributes, templateFile);
}
inline BOOL DeleteFileW(const char16_t* path) { return ::DeleteFileW(win32_layer::Wide(path)); }
inline BOOL MoveFileExW(const char16_t* existing, const char16_t* newName, DWORD flags) {
    return ::MoveFileExW(win32_layer::Wide(existing), win32_layer::Wide(newName), flags);
}

// uint32_t out-parameters. Templates, so that a null out-parameter, which
// deduces no type, reaches the system's declaration alone.
template <typename Count, typename = std::enable_if_t<std::is_same_v<Count, uint32_t>>>
inline BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, Count* bytesRead, OVERLAPPED* overlapped) {
    return ::ReadFile(file, buffer, bytesToRead, win32_layer::Dword(bytesRead), overlapped);
}
template <typename Count, typename = std::enable_if_t<std::is_same_v<Count, uint32_t>>>
inline BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, Count* bytesWritten,
                      OVERLAPPED* overlapped) {
    return ::WriteFile(file, buffer, bytesToWrite, win32_layer::Dword(bytesWritten), overlapped);
}
template <typename Count, typename = std::enable_if_t<std::is_same_v<Count, uint32_t>>>
inline DWORD GetFileSize(HANDLE file, Count* sizeHigh) {
    return ::GetFileSize(file, win32_layer::Dword(sizeHigh));
}
template <typename Distance, typename = std::enable_if_t<std::is_same_v<Distance, int32_t>>>
inline DWORD SetFilePointer(HANDLE file, LONG distanceLow, Distance* distanceHigh, DWORD method) {
    return ::SetFilePointer(file, distanceLow, win32_layer::Long(distanceHigh), method);
}
template <typename Count, typename = std::enable_if_t<std::is_same_v<Count, uint32_t>>>
inline BOOL GetQueuedCompletionStatus(HANDLE port, Count* bytesTransferred, ULONG_PTR* key,
                                      OVERLAPPED** overlapped, DWORD milliseconds) {
    return ::GetQueuedCompletionStatus(port, win32_layer::Dword(bytesTransferred), key, overlapped,
                                       milliseconds);
}
template <typename Id, typename = std::enable_if_t<std::is_same_v<Id, uint32_t>>>
inline HANDLE CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           void* parameter, DWORD flags, Id* threadId) {
    return ::CreateThread(security, stackSize, start, parameter, flags, win32_layer::Dword(threadId));
}
inline LONG InterlockedIncrement(int32_t volatile* target) {
    return ::InterlockedIncrement(reinterpret_cast<LONG volatile*>(target));
}
inline LONG InterlockedDecrement(int32_t volatile* target) {
    return ::InterlockedDecrement(reinterpret_cast<LONG volatile*>(target));
}
inline LONG InterlockedExchange(int32_t volatile* target, LONG value) {
    return ::InterlockedExchange(reinterpret_cast<LONG volatile*>(target), value);
}
inline LONG InterlockedCompareExchange(int32_t volatile* target, LONG exchange, LONG comparand) {
    return ::InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(target), exchange, comparand);
}
