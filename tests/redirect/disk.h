#pragma once
// Real entries on disk for the tests, at paths relative to the working folder.
#include <string>

// Creates the file (and its missing parent folders), empty.
void make_file(const std::wstring& path);

// Creates the folder and its missing parents.
void make_directory(const std::wstring& path);

// Deletes the file or empty folder if it is there.
void remove_entry(const std::wstring& path);

// Deletes the folder and everything in it, also past MAX_PATH (which the
// C++ library's remove_all cannot under mingw), if it is there.
void remove_tree(const std::wstring& path);

// A relative path of at least min_units UTF-16 units: nested folders, then name.
std::wstring long_path(std::size_t min_units, const std::wstring& name);

// Symbolic links in the folder "links", made natively by ctest's set-up step
// before the test (Wine's CreateSymbolicLinkW makes nothing):
//   links/dangling      -> a target that does not exist
//   links/to_file       -> links/target_file (a file)
//   links/to_directory  -> links/target_directory (a folder)
// True when the set-up has run and they are there.
bool links_were_made();
