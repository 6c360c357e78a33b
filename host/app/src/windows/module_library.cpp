// Module loading on Windows: the system loader maps the DLL and calls its
// entry routine (process attach), FreeLibrary runs its detach and exit
// actions.
#include <windows.h>

#include <string>

#include "host_app/host.h"

namespace host_app {
namespace {

// Copying unit by unit works because wchar_t has 16 bits on Windows; lone surrogates from ToUtf16
// pass through unchanged.
std::wstring Wide(const std::string& utf8) {
    const std::u16string text = ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// With the allocate flag the system stores a buffer of its own in text, which is why the address
// of text is passed and LocalFree releases it. Closing line breaks are cut so that the message
// fits inside a longer one.
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A code without a system text still gives a message: 1234 would become "error 1234".
    std::string message = length == 0 ? "error " + std::to_string(error) : std::string(text, length);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryW(Wide(path).c_str());
    if (library == nullptr) {
        if (error) *error = "cannot load module " + path + ": " + SystemMessage(GetLastError());
        return nullptr;
    }
    FARPROC symbol = GetProcAddress(library, kXImportEntryName);
    if (symbol == nullptr) {
        if (error) *error = "module " + path + " exports no " + kXImportEntryName;
        // Unloaded by hand, as no ModuleLibrary has taken the handle over.
        FreeLibrary(library);
        return nullptr;
    }
    auto entry = reinterpret_cast<XImportEntryFn>(reinterpret_cast<void*>(symbol));
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(library, entry));
}

std::string ModuleLibrary::DefaultPath() {
    HMODULE self = nullptr;
    // The flags make the call read the pointer as an address inside the wanted module and leave
    // its reference count alone, so self needs no FreeLibrary.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ModuleLibrary::DefaultPath), &self)) {
        return WAVE_MODULE_FILE;
    }
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(self, name, DWORD(std::size(name)));
    // A length equal to the buffer's size means the name was cut; the bare file name is then left
    // to the loader's search.
    if (length == 0 || length == std::size(name)) return WAVE_MODULE_FILE;
    std::wstring file(name, length);
    const std::size_t slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return WAVE_MODULE_FILE;
    std::string directory;
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, file.data(), int(slash + 1), nullptr, 0, nullptr, nullptr);
    directory.resize(std::size_t(bytes));
    WideCharToMultiByte(CP_UTF8, 0, file.data(), int(slash + 1), directory.data(), bytes, nullptr, nullptr);
    return directory + WAVE_MODULE_FILE;
}

ModuleLibrary::~ModuleLibrary() { FreeLibrary(static_cast<HMODULE>(library_)); }

}  // namespace host_app
