#include "scan/hooked_match.h"

#include <cstring>

#include "hook/decoder.h"

namespace {

// The fixed bytes of each jump; wildcards where its operand lies.
const std::uint8_t rel32_jump[] = {0xE9, wildcard_byte, wildcard_byte, wildcard_byte, wildcard_byte};
const std::uint8_t absolute_jump[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
// The 8-byte address that follows FF 25 00 00 00 00.
constexpr std::size_t absolute_address_size = 8;

// Copies size bytes at address from the region that holds them all.
bool read_bytes(const MemorySource& memory, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    for (const ScanRegion& region : memory.regions) {
        if (address < region.address || address - region.address >= region.size) continue;
        if (region.size - (address - region.address) < size) return false;
        if (region.data != nullptr) {
            std::memcpy(into, region.data + (address - region.address), size);
            return true;
        }
        return memory.read != nullptr && memory.read(memory.context, address, into, size);
    }
    return false;
}

}  // namespace

std::size_t foreign_jump_size(ForeignJump jump) {
    return jump == ForeignJump::rel32 ? sizeof rel32_jump : sizeof absolute_jump + absolute_address_size;
}

std::vector<std::size_t> instruction_boundaries(const Pattern& pattern) {
    std::vector<std::size_t> boundaries{0};
    std::size_t at = 0;
    while (at < pattern.size()) {
        decoder::Instruction instruction;
        if (decoder::decode(pattern.data() + at, pattern.size() - at, instruction) != decoder::Status::ok) break;
        at += instruction.length;
        boundaries.push_back(at);
    }
    return boundaries;
}

Pattern hooked_pattern(const Pattern& pattern, const std::vector<std::size_t>& boundaries, ForeignJump jump) {
    const std::size_t jump_size = foreign_jump_size(jump);
    std::size_t from = 0;
    for (std::size_t boundary : boundaries) {
        if (boundary >= jump_size) {
            from = boundary;
            break;
        }
    }
    if (from == 0 || from >= pattern.size()) return {};
    std::size_t fixed = 0;
    for (std::size_t i = from; i < pattern.size(); ++i) fixed += pattern[i] != wildcard_byte;
    if (fixed < min_fixed_after_jump) return {};

    Pattern hooked(from, wildcard_byte);
    if (jump == ForeignJump::rel32) {
        std::memcpy(hooked.data(), rel32_jump, sizeof rel32_jump);
    } else {
        std::memcpy(hooked.data(), absolute_jump, sizeof absolute_jump);
    }
    hooked.insert(hooked.end(), pattern.begin() + static_cast<std::ptrdiff_t>(from), pattern.end());
    return hooked;
}

std::uint64_t foreign_jump_target_of(const std::uint8_t* bytes, std::uint64_t address, ForeignJump jump) {
    if (jump == ForeignJump::rel32) {
        std::int32_t displacement = 0;
        std::memcpy(&displacement, bytes + 1, sizeof displacement);
        // Measured from the end of the jump.
        return address + sizeof rel32_jump + static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement));
    }
    std::uint64_t target = 0;
    std::memcpy(&target, bytes + sizeof absolute_jump, sizeof target);
    return target;
}

bool foreign_jump_target(const MemorySource& memory, std::uint64_t address, ForeignJump jump, std::uint64_t& target) {
    std::uint8_t bytes[sizeof absolute_jump + absolute_address_size];
    static_assert(sizeof bytes >= sizeof rel32_jump);
    if (!read_bytes(memory, address, bytes, foreign_jump_size(jump))) return false;
    target = foreign_jump_target_of(bytes, address, jump);
    return true;
}

bool jump_leads_to_code(const MemorySource& memory, std::uint64_t address, ForeignJump jump) {
    std::uint64_t target = 0;
    if (memory.executable == nullptr || !foreign_jump_target(memory, address, jump, target)) return false;
    return memory.executable(memory.context, target);
}
