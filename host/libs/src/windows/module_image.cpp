// The resources of a PE image, through the system's resource functions: every
// named type, every numeric id of it, every language of that id, in the
// order the resource section keeps them.
#include <windows.h>

#include <cstring>
#include <new>

#include "module_image.h"

namespace host_libs {
namespace {

struct Walk {
    HMODULE image;
    std::vector<Tarn::Module::Resource>* out;
    bool outOfMemory = false;
    char typeName[kTypeNameBytes] = {};
    uint32_t id = 0;
};

BOOL CALLBACK OnLanguage(HMODULE image, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR data) {
    auto* walk = reinterpret_cast<Walk*>(data);
    HRSRC found = FindResourceExW(image, type, name, language);
    if (found == nullptr) return TRUE;
    HGLOBAL loaded = LoadResource(image, found);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr) return TRUE;
    Tarn::Module::Resource resource{};
    std::memcpy(resource.typeName, walk->typeName, kTypeNameBytes);
    resource.id = walk->id;
    resource.language = language;
    // The section's data entry, to which a found resource's handle points,
    // keeps the code page; the functions above do not report it.
    resource.codePage = uint16_t(reinterpret_cast<const IMAGE_RESOURCE_DATA_ENTRY*>(found)->CodePage);
    resource.bytes = static_cast<const uint8_t*>(bytes);
    resource.size = SizeofResource(image, found);
    try {
        walk->out->push_back(resource);
    } catch (const std::bad_alloc&) {
        walk->outOfMemory = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE image, LPCWSTR type, LPWSTR name, LONG_PTR data) {
    // Named resources are not ours: every id here is numeric.
    if (!IS_INTRESOURCE(name)) return TRUE;
    auto* walk = reinterpret_cast<Walk*>(data);
    walk->id = uint32_t(reinterpret_cast<uintptr_t>(name));
    EnumResourceLanguagesW(image, type, name, OnLanguage, data);
    return !walk->outOfMemory;
}

BOOL CALLBACK OnType(HMODULE image, LPWSTR type, LONG_PTR data) {
    // Numeric types are the system's (versions, icons); ours are named, in
    // ASCII, and fit the type-name field.
    if (IS_INTRESOURCE(type)) return TRUE;
    const std::size_t length = wcslen(type);
    if (length > kTypeNameBytes) return TRUE;
    auto* walk = reinterpret_cast<Walk*>(data);
    std::memset(walk->typeName, 0, kTypeNameBytes);
    for (std::size_t i = 0; i < length; ++i) {
        if (type[i] >= 0x80) return TRUE;
        walk->typeName[i] = char(type[i]);
    }
    EnumResourceNamesW(image, type, OnName, data);
    return !walk->outOfMemory;
}

}  // namespace

int32_t ReadImageResources(void* instance, std::vector<Tarn::Module::Resource>& out) {
    HMODULE image = nullptr;
    // The image that contains the address, without taking a reference on it.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(instance), &image) ||
        image != static_cast<HMODULE>(instance)) {
        return Tarn::Module::kNoImage;
    }
    Walk walk{image, &out};
    // An image without a resource section has no types to walk; that is no
    // failure.
    EnumResourceTypesW(image, OnType, reinterpret_cast<LONG_PTR>(&walk));
    return walk.outOfMemory ? Tarn::Module::kOutOfMemory : Tarn::Module::kCreated;
}

}  // namespace host_libs
