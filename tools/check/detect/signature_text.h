#pragma once
// Bytes written back as a signature text, the form the table and the log use.
#include <cstdint>
#include <span>
#include <string>

#include "scan/pattern.h"

// "48 8B D9 ? ? ? ?": each byte as two upper-case digits, wildcards as '?'.
std::string signature_text(std::span<const std::uint8_t> pattern);
