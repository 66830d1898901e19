// The shipped binaries carry the project's version in their Windows version
// resource, as Explorer's file properties and mod managers read it, and
// brambleclock-check prints the same.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brambleclock_version.h"

namespace {

std::wstring built(const std::wstring& relative) {
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    const std::string root = bin ? bin : ".";
    return std::wstring(root.begin(), root.end()) + L"/" + relative;
}

struct VersionResource {
    bool present = false;
    DWORD file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
    std::wstring file_version, product_version, original_name;
};

std::wstring string_value(std::vector<char>& data, const wchar_t* name) {
    void* value = nullptr;
    UINT size = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &size) || size == 0) return {};
    return static_cast<const wchar_t*>(value);
}

VersionResource read_version(const std::wstring& file) {
    VersionResource r;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) return r;
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return r;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) || fixed == nullptr) return r;
    r.present = true;
    r.file_ms = fixed->dwFileVersionMS;
    r.file_ls = fixed->dwFileVersionLS;
    r.product_ms = fixed->dwProductVersionMS;
    r.product_ls = fixed->dwProductVersionLS;
    r.file_version = string_value(data, L"FileVersion");
    r.product_version = string_value(data, L"ProductVersion");
    r.original_name = string_value(data, L"OriginalFilename");
    return r;
}

TEST(VersionResource, ThePluginAndTheCheckToolCarryTheProjectVersion) {
    const std::string text = BRAMBLECLOCK_VERSION;
    const std::wstring wide(text.begin(), text.end());
    const DWORD ms = MAKELONG(BRAMBLECLOCK_VERSION_MINOR, BRAMBLECLOCK_VERSION_MAJOR);
    const DWORD ls = MAKELONG(0, BRAMBLECLOCK_VERSION_PATCH);
    const std::vector<std::pair<std::wstring, std::wstring>> binaries = {
        {L"plugin/Brambleclock.dll", L"Brambleclock.dll"},
        {L"tools/check/brambleclock-check.exe", L"brambleclock-check.exe"},
    };
    for (const auto& [path, name] : binaries) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const VersionResource r = read_version(built(path));
        ASSERT_TRUE(r.present);
        EXPECT_EQ(r.file_ms, ms);
        EXPECT_EQ(r.file_ls, ls);
        EXPECT_EQ(r.product_ms, ms);
        EXPECT_EQ(r.product_ls, ls);
        EXPECT_EQ(r.file_version, wide);
        EXPECT_EQ(r.product_version, wide);
        EXPECT_EQ(r.original_name, name);
    }
}

TEST(VersionResource, TheCheckToolPrintsTheSameVersion) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + built(L"tools/check/brambleclock-check.exe") + L"\" --version";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(write_end);
    std::string out;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    EXPECT_EQ(code, 0u);
    // A Windows console program's text lines end in CR LF.
    EXPECT_EQ(out, std::string("brambleclock-check ") + BRAMBLECLOCK_VERSION + "\r\n");
}

}  // namespace
