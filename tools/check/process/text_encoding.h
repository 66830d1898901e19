#pragma once
// UTF-8 and UTF-16 text at the check's Windows interfaces.
#include <string>

// UTF-16 from UTF-8 (an invalid sequence becomes U+FFFD).
std::wstring wide_text(const std::string& text);

// UTF-8 from UTF-16.
std::string utf8_text(const std::wstring& text);
