/*
 * Works out which bytes a hook replaced at its target, using the copy kept in front of a
 * trampoline's jump back. jump_backs_into() reads code chunk by chunk and has find_jump_backs()
 * collect the jumps that land in a given range, each with the bytes before it.
 * prove_by_trampolines() then tries those bytes at different lengths and accepts a jump back only
 * if exactly one length fits. Jump backs that agree on a target become one proof; differing ones
 * mark it as disagreeing.
 */
#include "process/trampoline_proof.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "hook/decoder.h"
#include "scan/hooked_match.h"

namespace {

// The opening of the absolute jump; with the eight-byte destination behind it the jump takes the
// 14 bytes that the length tests below ask for.
constexpr std::uint8_t absolute_jump[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};

// True when the n bytes are whole instructions bound to no address, ending exactly at n.
bool position_independent(const std::uint8_t* bytes, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
        decoder::Instruction in;
        if (decoder::decode(bytes + at, n - at, in) != decoder::Status::ok) return false;
        // Such an instruction would have to be altered to work at another address, so its copy
        // could not be taken for the original bytes.
        if (in.rel_size != 0 || in.rip_relative || in.flow != decoder::Flow::next) return false;
        at += in.length;
    }
    return at == n;
}

// True when every byte of the span is b.
bool all_of(std::span<const std::uint8_t> bytes, std::uint8_t b) {
    return std::all_of(bytes.begin(), bytes.end(), [b](std::uint8_t x) { return x == b; });
}

}  // namespace

// Tries each byte offset, not just instruction starts, so chance matches are possible;
// prove_by_trampolines() sorts them out. Bytes ahead of `from` serve only as context.
void find_jump_backs(std::span<const std::uint8_t> code, std::uint64_t address, std::size_t from, std::uint64_t begin,
                     std::uint64_t end, std::vector<JumpBack>& out) {
    const auto leads_in = [&](std::uint64_t to) { return to >= begin && to < end; };
    for (std::size_t i = from; i < code.size(); ++i) {
        std::uint64_t to = 0;
        if (code[i] == 0xE9 && code.size() - i >= 5) {
            to = foreign_jump_target_of(code.data() + i, address + i, ForeignJump::rel32);
        } else if (code[i] == 0xFF && code.size() - i >= 14 && std::memcmp(code.data() + i, absolute_jump, 6) == 0) {
            to = foreign_jump_target_of(code.data() + i, address + i, ForeignJump::absolute);
        } else {
            continue;
        }
        if (!leads_in(to)) continue;
        JumpBack back;
        back.at = address + i;
        back.to = to;
        back.before_size = std::min(i, max_moved_bytes);
        // The context is aligned to the end of the buffer, so the last n bytes before the jump lie
        // at max_moved_bytes - n however few there are. With i = 3, only the last three places are
        // filled.
        std::memcpy(back.before + (max_moved_bytes - back.before_size), code.data() + i - back.before_size,
                    back.before_size);
        out.push_back(back);
    }
}

std::vector<JumpBack> jump_backs_into(const MemorySource& code, std::uint64_t begin, std::uint64_t end,
                                      std::uint64_t most_bytes, std::size_t most_backs, bool& cut_short) {
    // Each chunk is read with the bytes before it that a jump back's
    // context needs, and the bytes after it that its last jumps need.
    constexpr std::size_t chunk = 1u << 20;
    constexpr std::size_t context = max_moved_bytes;
    constexpr std::size_t longest_jump = 14;
    std::vector<JumpBack> backs;
    std::vector<std::uint8_t> bytes(context + chunk + longest_jump);
    std::uint64_t read = 0;
    cut_short = false;
    for (const ScanRegion& region : code.regions) {
        const std::uint64_t extent = region_extent(region);
        for (std::uint64_t at = 0; at < extent; at += chunk) {
            const std::uint64_t from = at < context ? 0 : at - context;
            const std::uint64_t to = std::min(extent, at + chunk + longest_jump);
            const auto size = static_cast<std::size_t>(to - from);
            // Checked before each read, so most_bytes is not exceeded. The count includes the
            // overlap between chunks and reads that fail.
            if (read + size > most_bytes || backs.size() >= most_backs) {
                cut_short = true;
                return backs;
            }
            read += size;
            const bool got = region.data != nullptr
                                 ? (std::memcpy(bytes.data(), region.data + from, size), true)
                                 : code.read != nullptr && code.read(code.context, region.address + from, bytes.data(), size);
            // A chunk that cannot be read is skipped, and the search goes on with the next one.
            if (!got) continue;
            const std::span<const std::uint8_t> piece(bytes.data(), size);
            // Only jumps that start in this chunk; a jump whose last bytes
            // lie past the region's end is no jump.
            const std::size_t first = static_cast<std::size_t>(at - from);
            // A jump starting in the extra bytes after the chunk belongs to the next chunk and
            // would be listed twice without this bound. For the second chunk, first is context and
            // last is context + 1048576.
            const std::size_t last = static_cast<std::size_t>(std::min(extent, at + chunk) - from);
            std::vector<JumpBack> found;
            find_jump_backs(piece, region.address + from, first, begin, end, found);
            for (const JumpBack& back : found) {
                if (back.at - region.address - from < last) backs.push_back(back);
            }
        }
    }
    // One chunk can bring in more than the limit allows, and after the last chunk no further check
    // in the loop would notice.
    if (backs.size() > most_backs) {
        backs.resize(most_backs);
        cut_short = true;
    }
    return backs;
}

// Returns the length of the jump, or 0 with destination left untouched when the code starts with
// neither form.
std::size_t hook_jump_at(std::span<const std::uint8_t> code, std::uint64_t address, std::uint64_t& destination) {
    if (code.size() >= 5 && code[0] == 0xE9) {
        destination = foreign_jump_target_of(code.data(), address, ForeignJump::rel32);
        return 5;
    }
    if (code.size() >= 14 && std::memcmp(code.data(), absolute_jump, sizeof absolute_jump) == 0) {
        destination = foreign_jump_target_of(code.data(), address, ForeignJump::absolute);
        return 14;
    }
    return 0;
}

// Adds up whole instructions until at_least is reached: lengths 3 and 4 give 7 for a wanted 5.
// Returns 0 if the code ends or fails to decode first.
std::size_t instructions_covering(std::span<const std::uint8_t> code, std::size_t at_least) {
    std::size_t at = 0;
    while (at < at_least) {
        decoder::Instruction in;
        if (at >= code.size() || decoder::decode(code.data() + at, code.size() - at, in) != decoder::Status::ok) return 0;
        at += in.length;
    }
    return at;
}

std::vector<TrampolineProof> prove_by_trampolines(std::span<const std::uint8_t> image, std::uint64_t base,
                                                  std::uint64_t module_size, const std::vector<std::uint64_t>& hooked,
                                                  const std::vector<JumpBack>& backs, IsExecutable executable,
                                                  void* context) {
    const auto hook_leads = [&](std::uint64_t target, std::uint64_t destination) {
        // The subtraction is unsigned, so a destination below base wraps to a huge value and one
        // comparison covers both sides. A jump that stays inside the module counts only if its
        // target is in hooked, which must be sorted for the binary search.
        if (destination - base >= module_size) return true;
        return std::binary_search(hooked.begin(), hooked.end(), target);
    };
    std::map<std::uint64_t, TrampolineProof> proofs;
    for (const JumpBack& back : backs) {
        // The place it proves, if exactly one fits.
        std::uint64_t found_target = 0;
        std::vector<std::uint8_t> found_bytes;
        int fits = 0;
        // Each n supposes that n bytes were moved, so the hook would sit n bytes before the place
        // jumped back to: a return to 0x1007 with n = 7 means a target of 0x1000. Five is the
        // length of the shortest jump recognised.
        for (std::size_t n = 5; n <= back.before_size && n <= max_moved_bytes; ++n) {
            if (back.to - base < n) break;
            const std::uint64_t target = back.to - n;
            const std::size_t offset = static_cast<std::size_t>(target - base);
            // A larger n gives a smaller offset, so a later try may still fall inside the image.
            if (offset >= image.size()) continue;
            std::uint64_t destination = 0;
            const std::size_t jump = hook_jump_at(image.subspan(offset), target, destination);
            if (jump == 0 || jump > n || !hook_leads(target, destination)) continue;
            if (executable == nullptr || !executable(context, destination)) continue;
            const std::uint8_t* moved = back.before + (max_moved_bytes - n);
            if (!position_independent(moved, n)) continue;
            // The hook's jump may be shorter than the moved run: with n = 7 and a 5-byte jump, two
            // bytes remain. They must still match the copy or be uniform filler; when none remain,
            // the comparison holds trivially.
            const std::span<const std::uint8_t> left = image.subspan(offset + jump, n - jump);
            const bool leftover = std::equal(left.begin(), left.end(), moved + jump);
            if (!leftover && !all_of(left, 0xCC) && !all_of(left, 0x90)) continue;
            ++fits;
            found_target = target;
            found_bytes.assign(moved, moved + n);
        }
        // With two fitting lengths nothing tells which is right, so the jump back proves nothing.
        if (fits != 1) continue;
        auto [it, added] = proofs.try_emplace(found_target);
        TrampolineProof& proof = it->second;
        if (added) {
            proof.target = found_target;
            proof.bytes = found_bytes;
        } else if (!proof.disagree && proof.bytes != found_bytes) {
            proof.disagree = true;
            proof.bytes.clear();
        }
    }
    // The map is ordered by target, so the proofs come out in ascending address order.
    std::vector<TrampolineProof> out;
    for (auto& [target, proof] : proofs) out.push_back(std::move(proof));
    return out;
}
