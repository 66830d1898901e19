/*
 * Overwrites the start of one game entry with a jump, after copying the instructions it displaces
 * into memory of its own. place_foreign_hook splits the request, measures how many whole
 * instructions the jump covers, has them copied and patches the entry last, since calls to the
 * entry go to the new target from then on. By that time standin_foreign_trampoline must already
 * hold the copy's address. The counter standin_foreign_calls serves both as the number the command
 * reports and as the non-executable target of the data kinds.
 */
#include "game/foreign_hook.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "game/entries.h"
#include "game/hooks.h"
#include "game/output.h"
#include "hook/decoder.h"

namespace {

constexpr std::size_t rel32_size = 5;
constexpr std::size_t absolute_size = 14;  // FF 25 00 00 00 00 and the address

struct Kind {
    const char* name;
    bool absolute;
    std::uint8_t padding;  // 0: the replaced bytes stay
    bool to_data;
};

const Kind kinds[] = {
    {"e9", false, 0, false},   {"e9-nops", false, 0x90, false}, {"e9-int3", false, 0xCC, false},
    {"ff25", true, 0, false},  {"e9-data", false, 0, true},     {"ff25-data", true, 0, true},
};

// The zero displacement makes the jump read its target from the 8 bytes right behind it, so it
// reaches any address and changes no register.
std::uint8_t* put_absolute_jump(std::uint8_t* at, std::uint64_t target) {
    const std::uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(at, jump, sizeof jump);
    std::memcpy(at + sizeof jump, &target, sizeof target);
    return at + absolute_size;
}

// The library's trampoline: the instructions of [entry, entry + moved),
// a call rel32 among them made absolute, then a jump back to entry + moved.
// Null when an instruction cannot be moved so simply.
void* build_trampoline(const std::uint8_t* entry, std::size_t moved) {
    // One page is ample: moved is at most 13 + 15 = 28 bytes, and a 5-byte call grows to 16.
    auto* code = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (code == nullptr) return nullptr;
    std::uint8_t* out = code;
    for (std::size_t at = 0; at < moved;) {
        decoder::Instruction in;
        if (decoder::decode(entry + at, 15, in) != decoder::Status::ok) return nullptr;
        if (in.flow == decoder::Flow::call && in.rel_size == 4) {
            // call [rip+2]; jmp +8; the callee's address
            const std::uint64_t callee = reinterpret_cast<std::uintptr_t>(entry) + at + in.length +
                                         static_cast<std::uint64_t>(static_cast<std::int64_t>(in.rel));
            // The displacement 2 skips the short jump, so the call reads the address at offset 8.
            // On return, EB 08 hops over those 8 bytes to the next copied instruction.
            const std::uint8_t call[] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8};
            std::memcpy(out, call, sizeof call);
            std::memcpy(out + sizeof call, &callee, sizeof callee);
            out += sizeof call + sizeof callee;
        } else if (in.rel_size != 0 || in.rip_relative) {
            // A relative branch or a rip-relative operand would point elsewhere once copied, so
            // the whole hook is refused.
            return nullptr;
        } else {
            std::memcpy(out, entry + at, in.length);
            out += in.length;
        }
        at += in.length;
    }
    put_absolute_jump(out, reinterpret_cast<std::uintptr_t>(entry) + moved);
    FlushInstructionCache(GetCurrentProcess(), code, 4096);
    return code;
}

// The first instruction boundary of the entry's code at or past size.
std::size_t boundary_past(const std::uint8_t* entry, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        decoder::Instruction in;
        // 0 can stand for failure because the callers' size is never 0. With size 5 and
        // instructions of 3 and 4 bytes the result is 7.
        if (decoder::decode(entry + at, 15, in) != decoder::Status::ok) return 0;
        at += in.length;
    }
    return at;
}

}  // namespace

bool place_foreign_hook(const std::string& request) {
    const std::size_t colon = request.find(':');
    const GameEntry* entry = colon == std::string::npos ? nullptr : find_entry(request.substr(0, colon));
    const Kind* kind = nullptr;
    for (const Kind& k : kinds) {
        if (colon != std::string::npos && request.substr(colon + 1) == k.name) kind = &k;
    }
    if (entry == nullptr || kind == nullptr) {
        say("foreign hook " + request + ": no such entry or kind");
        return false;
    }
    auto* code = static_cast<std::uint8_t*>(const_cast<void*>(entry->address));
    const std::size_t jump_size = kind->absolute ? absolute_size : rel32_size;
    const std::size_t moved = boundary_past(code, jump_size);
    const void* trampoline = moved == 0 ? nullptr : build_trampoline(code, moved);
    if (trampoline == nullptr) {
        say("foreign hook " + request + ": the entry's first instructions cannot be moved");
        return false;
    }
    standin_foreign_trampoline = trampoline;
    const std::uint64_t target = kind->to_data ? reinterpret_cast<std::uintptr_t>(&standin_foreign_calls)
                                               : reinterpret_cast<std::uintptr_t>(&standin_foreign_detour);

    DWORD old_protection = 0;
    if (!VirtualProtect(code, moved, PAGE_EXECUTE_READWRITE, &old_protection)) {
        say("foreign hook " + request + ": error " + std::to_string(GetLastError()));
        return false;
    }
    if (kind->absolute) {
        put_absolute_jump(code, target);
    } else {
        code[0] = 0xE9;
        // Counted from the end of the jump: code at 0x1000 and target at 0x3000 give 0x1FFB. The
        // target must lie within 2 GB of the entry.
        const auto displacement = static_cast<std::int32_t>(
            static_cast<std::int64_t>(target - (reinterpret_cast<std::uintptr_t>(code) + rel32_size)));
        std::memcpy(code + 1, &displacement, sizeof displacement);
    }
    // With 7 bytes moved, a 5-byte jump leaves 2 to fill.
    if (kind->padding != 0) std::memset(code + jump_size, kind->padding, moved - jump_size);
    DWORD unused = 0;
    VirtualProtect(code, moved, old_protection, &unused);
    FlushInstructionCache(GetCurrentProcess(), code, moved);
    say("foreign hook " + request + ": " + std::to_string(moved) + " bytes moved");
    return true;
}

void cmd_foreign_calls(const std::string&) {
    static std::uint64_t seen = 0;
    // Read once, so that a call arriving while the line is printed counts next time.
    const std::uint64_t calls = standin_foreign_calls;
    say("foreign calls: " + std::to_string(calls - seen));
    seen = calls;
}
