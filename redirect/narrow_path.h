#pragma once
// The narrow form of a game path: its bytes in the OEM code page, the form in
// which the MHR method remembers and tests loose files.
#include <string>

// The game path (non-null, NUL-terminated UTF-16) in the OEM code page. A
// character the code page lacks becomes its default character. An empty path,
// or one the code page conversion rejects, gives the empty string. May throw
// std::bad_alloc for a path too long for the string's inline buffer.
std::string to_narrow_path(const wchar_t* game_path);
