#pragma once
// The bytes of machine code that change when the code moves or what it
// refers to moves: the 32-bit targets of calls and jumps and the
// displacements of RIP-relative operands.
#include <cstdint>
#include <span>
#include <vector>

// Per byte of code (decoded from its first byte on, as far as it decodes):
// true for the bytes of such fields.
std::vector<bool> relocation_fields(std::span<const std::uint8_t> code);
