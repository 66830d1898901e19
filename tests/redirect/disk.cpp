#include "redirect/disk.h"

#include <windows.h>

#include <stdexcept>

namespace {

// The \\?\ form, so that creation works past MAX_PATH whatever the tested form.
std::wstring creation_form(const std::wstring& path) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no current directory");
    std::wstring full = L"\\\\?\\" + std::wstring(folder, length) + L"\\" + path;
    for (wchar_t& unit : full) {
        if (unit == L'/') unit = L'\\';
    }
    return full;
}

void make_parents(const std::wstring& full) {
    // Skip the \\?\X:\ head; every separator after it ends a parent folder.
    for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
        CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
    }
}

}  // namespace

void make_file(const std::wstring& path) {
    const std::wstring full = creation_form(path);
    make_parents(full);
    const HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a test file");
    CloseHandle(file);
}

void make_directory(const std::wstring& path) {
    const std::wstring full = creation_form(path);
    make_parents(full);
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create a test folder");
    }
}

void remove_entry(const std::wstring& path) {
    const std::wstring full = creation_form(path);
    if (!DeleteFileW(full.c_str())) RemoveDirectoryW(full.c_str());
}

namespace {

void remove_full_tree(const std::wstring& full) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((full + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = full + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_full_tree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(full.c_str());
}

}  // namespace

void remove_tree(const std::wstring& path) { remove_full_tree(creation_form(path)); }

std::wstring long_path(std::size_t min_units, const std::wstring& name) {
    std::wstring path = L"long";
    while (path.size() + name.size() + 1 < min_units) path += L"/folder_0123456789";
    return path + L"/" + name;
}

bool links_were_made() {
    return GetFileAttributesW(L"links\\made") != INVALID_FILE_ATTRIBUTES;
}
