// The module DLL as the system loaded it: a PE32 image for i386 whose export
// table holds xImportEntry alone, undecorated, and whose imports are the
// system's own kernel and codec manager; its resources found and the
// file-type record filled from them.
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "wine_support.h"

namespace wine_test {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

class DllImage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string path = host_app::ToUtf16(host_app::ModuleLibrary::DefaultPath());
        image_ = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
        ASSERT_NE(image_, nullptr) << GetLastError();
        base_ = reinterpret_cast<const uint8_t*>(image_);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
        ASSERT_EQ(nt_->Signature, IMAGE_NT_SIGNATURE);
    }
    void TearDown() override {
        if (image_ != nullptr) FreeLibrary(image_);
    }
    const IMAGE_DATA_DIRECTORY& Directory(int entry) const {
        return nt_->OptionalHeader.DataDirectory[entry];
    }
    template <typename T>
    const T* At(uint32_t rva) const {
        return reinterpret_cast<const T*>(base_ + rva);
    }

    HMODULE image_ = nullptr;
    const uint8_t* base_ = nullptr;
    const IMAGE_NT_HEADERS32* nt_ = nullptr;
};

TEST_F(DllImage, IsA32BitDllForI386) {
    EXPECT_EQ(nt_->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt_->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_NE(nt_->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
}

TEST_F(DllImage, ExportsXImportEntryAlone) {
    const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    // No export by ordinal alone either: every address has its one name.
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const auto* names = At<uint32_t>(exports->AddressOfNames);
    EXPECT_STREQ(At<char>(names[0]), "xImportEntry");
    // The name the host asks for reaches the code the table names.
    const auto* functions = At<uint32_t>(exports->AddressOfFunctions);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(GetProcAddress(image_, "xImportEntry")), base_ + functions[0]);
    // A decorated spelling (stdcall's, or C++'s) is not there.
    EXPECT_EQ(GetProcAddress(image_, "_xImportEntry"), nullptr);
    EXPECT_EQ(GetProcAddress(image_, "xImportEntry@16"), nullptr);
}

TEST_F(DllImage, ImportsTheSystemsKernelAndCodecManager) {
    const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    std::set<std::string> libraries;
    for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); d->Name != 0; ++d) {
        libraries.insert(Upper(At<char>(d->Name)));
    }
    EXPECT_TRUE(libraries.count("KERNEL32.DLL")) << ::testing::PrintToString(libraries);
    EXPECT_TRUE(libraries.count("MSACM32.DLL")) << ::testing::PrintToString(libraries);
    // The kernel and codec manager it runs against are the system's, loaded
    // from the system folder, not stand-ins beside the module.
    for (const wchar_t* name : {L"kernel32.dll", L"msacm32.dll"}) {
        wchar_t file[MAX_PATH] = {};
        ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(name), file, MAX_PATH), 0u);
        wchar_t system[MAX_PATH] = {};
        ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
        EXPECT_EQ(_wcsnicmp(file, system, wcslen(system)), 0);
    }
}

TEST_F(DllImage, ResourcesHaveTheirTypesIdsAndLanguage) {
    struct Resource {
        const wchar_t* type;
        int id;
    };
    for (const Resource r : {Resource{L"IMPT", 1000}, Resource{L"TYPE", 1000}, Resource{L"TEXT", 10000}}) {
        HRSRC found = FindResourceExW(image_, r.type, MAKEINTRESOURCEW(r.id),
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        ASSERT_NE(found, nullptr) << r.id;
        EXPECT_GT(SizeofResource(image_, found), 0u);
        EXPECT_NE(LockResource(LoadResource(image_, found)), nullptr);
    }
}

class FileTypes : public WineSession {};

// The record comes from the resources, found through the system's resource
// functions in the loaded DLL.
TEST_F(FileTypes, RecordFilledFromTheResources) {
    wave_import::FileTypeRecord type{};
    ASSERT_EQ(Call(wave_import::selGetIndexFormat, nullptr, &type), wave_import::resOk);
    EXPECT_NE(type.typeCode, 0u);
    EXPECT_GT(strnlen(type.longName, sizeof type.longName), 0u);
    EXPECT_GT(strnlen(type.shortName, sizeof type.shortName), 0u);
    const std::string extensions(reinterpret_cast<const char*>(type.extensions), sizeof type.extensions);
    EXPECT_NE(extensions.find("wav"), std::string::npos);
    EXPECT_NE(extensions.find("bwf"), std::string::npos);
    wave_import::FileTypeRecord next{};
    EXPECT_EQ(Call(wave_import::selGetIndexFormat, reinterpret_cast<void*>(intptr_t(1)), &next),
              wave_import::resNoMoreFileTypes);
}

}  // namespace
}  // namespace wine_test
