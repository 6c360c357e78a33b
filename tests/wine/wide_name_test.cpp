// A file name outside ASCII and outside the system's code page reaches the
// module intact: through the host application's UTF-8 to UTF-16 conversion,
// and through the Windows test host's wide-character command line.
#include <windows.h>

#include <string>

#include "wine_support.h"

namespace wine_test {
namespace {

// Runs the test host on path and gives what it printed; empty when it did
// not run or failed.
std::string RunWinhost(const std::string& path) {
    const std::string self = host_app::ModuleLibrary::DefaultPath();
    const std::string host = self.substr(0, self.find_last_of("\\/") + 1) + "winhost.exe";
    const std::u16string command16 = host_app::ToUtf16("\"" + host + "\" \"" + path + "\"");
    std::wstring command(command16.begin(), command16.end());

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(writeEnd);
    std::string output;
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        if (code != 0) output = "exit " + std::to_string(code) + ": " + output;
    }
    CloseHandle(readEnd);
    return output;
}

class WideName : public WineSession {
protected:
    ScratchFolder scratch_;
};

TEST_F(WideName, NonAsciiNameImportsAsTheAsciiOne) {
    ASSERT_TRUE(scratch_.ok());
    // Latin, Greek, CJK and a character beyond the basic plane (a surrogate
    // pair in UTF-16).
    const std::string wide = scratch_.File("Zo\xC3\xAB \xCE\xBB \xE9\x9F\xB3 \xF0\x9F\x8E\xB5.wav");
    const std::string plain = scratch_.File("plain.wav");
    for (const std::string* to : {&wide, &plain}) {
        const std::u16string source = host_app::ToUtf16(Fixture("ima-sox.wav"));
        const std::u16string target = host_app::ToUtf16(*to);
        ASSERT_TRUE(CopyFileW(reinterpret_cast<const wchar_t*>(source.c_str()),
                              reinterpret_cast<const wchar_t*>(target.c_str()), TRUE));
    }

    // In this process, through the host application.
    const std::optional<Reference> reference = ReadReference(Fixture("ima-sox.ref.wav"));
    ASSERT_TRUE(reference.has_value());
    {
        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(wide), wave_import::resOk);
        ASSERT_EQ(file.Describe(), wave_import::resOk);
        std::vector<float> audio;
        ASSERT_EQ(ImportRange(file, 0, reference->frames(), 8192, audio), wave_import::resOk);
        EXPECT_TRUE(audio == reference->samples);
    }

    // Through the test host's wmain: the same report for both names.
    const std::string wideReport = RunWinhost(wide);
    const std::string plainReport = RunWinhost(plain);
    EXPECT_NE(plainReport.find("imported " + std::to_string(reference->frames()) + " frames"),
              std::string::npos)
        << plainReport;
    EXPECT_EQ(wideReport, plainReport);
    // A name that differs in one character is not found.
    const std::string missing = scratch_.File("Zo\xC3\xAB \xCE\xBC.wav");
    EXPECT_EQ(RunWinhost(missing).rfind("exit ", 0), 0u);
}

}  // namespace
}  // namespace wine_test
