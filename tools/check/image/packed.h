#pragma once
// Signs that an executable's code is packed or encrypted on disk and only
// made whole at run time, when the scan of the file says little.
#include <span>
#include <string>

#include "image/pe_headers.h"

// The first section marked as code or executable; null when there is none.
const PeSection* code_section(const PeHeaders& headers);

// Why the file looks packed, as one sentence, or an empty string when it
// does not: an entry point but no code section, the entry point outside
// the code section, or the code
// section's file bytes hold almost no plausible machine code (missing,
// nearly all zeros, or as random as compressed or encrypted data).
std::string packed_reason(std::span<const std::uint8_t> file, const PeHeaders& headers);
