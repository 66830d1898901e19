// The built library's export and import tables, read from the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<char> read_dll() {
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    std::ifstream in(std::string(bin ? bin : ".") + "/plugin/Brambleclock.dll", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PE file read from disk: file offsets of the things that RVAs point to.
class PeFile {
public:
    explicit PeFile(std::vector<char> bytes) : bytes_(std::move(bytes)) {
        const auto* dos = at<IMAGE_DOS_HEADER>(0);
        nt_ = at<IMAGE_NT_HEADERS64>(static_cast<std::size_t>(dos->e_lfanew));
        sections_ = IMAGE_FIRST_SECTION(nt_);
    }
    const IMAGE_NT_HEADERS64& nt() const { return *nt_; }
    template <typename T>
    const T* at(std::size_t offset) const {
        if (offset + sizeof(T) > bytes_.size()) throw std::out_of_range("outside the file");
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }
    std::size_t offset_of(DWORD rva) const {
        for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections_[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        throw std::out_of_range("rva in no section");
    }
    std::string text_at(DWORD rva) const { return std::string(bytes_.data() + offset_of(rva)); }

private:
    std::vector<char> bytes_;
    const IMAGE_NT_HEADERS64* nt_ = nullptr;
    const IMAGE_SECTION_HEADER* sections_ = nullptr;
};

TEST(PeTables, TheLibraryIsA64BitDllExportingExactlyTheTwoHostFunctions) {
    PeFile pe(read_dll());
    ASSERT_EQ(pe.nt().OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(pe.nt().FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_TRUE(pe.nt().FileHeader.Characteristics & IMAGE_FILE_DLL);

    const IMAGE_DATA_DIRECTORY& dir = pe.nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports = pe.at<IMAGE_EXPORT_DIRECTORY>(pe.offset_of(dir.VirtualAddress));
    EXPECT_EQ(exports->NumberOfFunctions, 2u);
    std::set<std::string> names;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD name_rva = *pe.at<DWORD>(pe.offset_of(exports->AddressOfNames) + 4 * i);
        names.insert(pe.text_at(name_rva));
    }
    EXPECT_EQ(names, (std::set<std::string>{"reframework_plugin_initialize", "reframework_plugin_required_version"}));
}

TEST(PeTables, TheLibraryImportsOnlyDllsEveryWindowsInstallationHas) {
    PeFile pe(read_dll());
    const IMAGE_DATA_DIRECTORY& dir = pe.nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "ucrtbase.dll"};
    std::set<std::string> imported;
    for (std::size_t offset = pe.offset_of(dir.VirtualAddress);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry = pe.at<IMAGE_IMPORT_DESCRIPTOR>(offset);
        if (entry->Name == 0) break;
        std::string name = pe.text_at(entry->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        imported.insert(name);
    }
    EXPECT_TRUE(imported.count("kernel32.dll"));
    for (const std::string& name : imported) {
        const bool universal = system.count(name) || name.rfind("api-ms-win-crt-", 0) == 0;
        EXPECT_TRUE(universal) << name << " is not part of every Windows installation";
    }
}

}  // namespace
