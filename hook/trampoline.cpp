#include "hook/trampoline.h"

#include <cstring>

namespace trampoline {
namespace {

constexpr std::int64_t reach = std::int64_t{1} << 31;

bool fits_rel32(std::int64_t delta) { return delta >= -reach && delta < reach; }

bool is_loop_or_jrcxz(const decoder::Instruction& in) {
    return in.map == 0 && in.opcode >= 0xE0 && in.opcode <= 0xE3;
}

bool is_relative_branch(const decoder::Instruction& in) { return in.rel_size != 0; }

bool ends_flow(decoder::Flow f) {
    return f == decoder::Flow::jump || f == decoder::Flow::ret || f == decoder::Flow::indirect_jump ||
           f == decoder::Flow::stop;
}

std::uint64_t branch_destination(std::uint64_t at, const decoder::Instruction& in) {
    return at + in.length + static_cast<std::uint64_t>(static_cast<std::int64_t>(in.rel));
}

std::uint64_t data_destination(std::uint64_t at, const decoder::Instruction& in) {
    return at + in.length + static_cast<std::uint64_t>(static_cast<std::int64_t>(in.disp));
}

// Only branch hints, bnd and an ignored REX may precede a relative branch we
// re-encode; an operand-size or address-size prefix changes its meaning. (The
// decoder already refuses 66 on a relative branch, so every relative operand
// it gives is 8 or 32 bits.)
bool plain_prefixes(const std::uint8_t* bytes, const decoder::Instruction& in) {
    const int opcode_bytes = in.map == 0 ? 1 : 2;
    const int prefixes = in.rel_offset - opcode_bytes;
    for (int i = 0; i < prefixes; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0x66 || b == 0x67) return false;
    }
    return prefixes >= 0;
}

Refusal refuse(const char* reason, std::uint64_t address) { return {reason, address}; }

// The length of the padding instruction at p (int3, nop, or a multi-byte
// nop 0F 1F /0 with any prefixes, as compilers align functions with), or 0
// when p holds anything else.
std::size_t padding_length(const std::uint8_t* p, std::size_t available) {
    if (available == 0) return 0;
    if (p[0] == 0xCC || p[0] == 0x90) return 1;
    if (available >= 2 && p[0] == 0x66 && p[1] == 0x90) return 2;
    decoder::Instruction in;
    if (decoder::decode(p, available, in) != decoder::Status::ok) return 0;
    const bool nop = in.map == 1 && in.opcode == 0x1F && !in.vex && in.has_modrm && ((in.modrm >> 3) & 7) == 0;
    return nop ? in.length : 0;
}

// A branch at a possibly desynchronised place after undecodable bytes: any
// encoding of a direct branch whose destination falls into the patched bytes
// counts, at every byte position.
bool maybe_branch_into(const std::uint8_t* p, std::size_t left, std::uint64_t at, std::uint64_t inside_lo,
                       std::uint64_t inside_hi) {
    auto inside = [&](std::uint64_t d) { return d > inside_lo && d < inside_hi; };
    const std::uint8_t op = p[0];
    if (left >= 2 && (op == 0xEB || (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3))) {
        if (inside(at + 2 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(p[1])))))
            return true;
    }
    auto rel32 = [](const std::uint8_t* q) {
        std::int32_t v;
        std::memcpy(&v, q, 4);
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    };
    if (left >= 5 && (op == 0xE8 || op == 0xE9) && inside(at + 5 + rel32(p + 1))) return true;
    if (left >= 6 && op == 0x0F && p[1] >= 0x80 && p[1] <= 0x8F && inside(at + 6 + rel32(p + 2))) return true;
    return false;
}

bool is_call(const decoder::Instruction& in) {
    return in.flow == decoder::Flow::call || in.flow == decoder::Flow::indirect_call;
}

// Checks every byte position of [p, p + size) at address at for a direct
// branch into the patch: the sweeps' rule for the bytes from the first one
// they cannot decode.
Refusal scan_bytes_for_branches(const std::uint8_t* p, std::size_t size, std::uint64_t at, std::uint64_t target,
                                std::uint64_t patch_end) {
    for (std::size_t q = 0; q < size; ++q)
        if (maybe_branch_into(p + q, size - q, at + q, target, patch_end))
            return refuse("bytes after an undecodable instruction may branch into the patch", at + q);
    return {};
}

// The refusal for an instruction at at, outside the patch, that branches into
// the patched bytes past the first (branch_reason) or addresses them
// (data_reason).
Refusal into_patch(std::uint64_t at, const decoder::Instruction& in, std::uint64_t target, std::uint64_t patch_end,
                   const char* branch_reason, const char* data_reason) {
    if (is_relative_branch(in)) {
        const std::uint64_t d = branch_destination(at, in);
        if (d > target && d < patch_end) return refuse(branch_reason, at);
    }
    if (in.rip_relative) {
        const std::uint64_t d = data_destination(at, in);
        if (d > target && d < patch_end) return refuse(data_reason, at);
    }
    return {};
}

// The sweep for branches into the patch over the function's known extent,
// which code holds; the moved instructions themselves are checked apart.
Refusal sweep_extent(Code code, Extent extent, std::uint64_t target, std::uint64_t patch_end) {
    if (extent.begin < code.address || extent.end > code.address + code.size)
        return refuse("the function's extent is not readable", extent.begin);
    const std::uint8_t* const fn = code.bytes + (extent.begin - code.address);
    const std::size_t size = static_cast<std::size_t>(extent.end - extent.begin);
    std::size_t off = 0;
    while (off < size) {
        const std::uint64_t at = extent.begin + off;
        if (at >= target && at < patch_end) {
            off += static_cast<std::size_t>(patch_end - at);
            continue;
        }
        decoder::Instruction in;
        if (decoder::decode(fn + off, size - off, in) != decoder::Status::ok)
            return scan_bytes_for_branches(fn + off, size - off, at, target, patch_end);
        const Refusal r = into_patch(at, in, target, patch_end, "a branch of the function leads into the patched bytes",
                                     "the function addresses its own patched bytes");
        if (r.reason != nullptr) return r;
        off += in.length;
    }
    return {};
}

// The sweep for branches into the patch over the code after it when no
// extent is known: linear, up to a return or an unconditional jump past
// which no branch seen so far leads (the apparent end of the function).
Refusal sweep_after_patch(const std::uint8_t* base, std::size_t available, std::uint64_t target,
                          std::uint64_t patch_end, std::uint64_t furthest, bool flows_on) {
    std::size_t limit = available < leaf_sweep_limit ? available : leaf_sweep_limit;
    std::size_t off = static_cast<std::size_t>(patch_end - target);
    if (!flows_on && furthest <= patch_end) return {};
    while (off < limit) {
        const std::uint64_t at = target + off;
        decoder::Instruction in;
        if (decoder::decode(base + off, limit - off, in) != decoder::Status::ok)
            return scan_bytes_for_branches(base + off, limit - off, at, target, patch_end);
        const Refusal r = into_patch(at, in, target, patch_end, "a branch after the patch leads into the patched bytes",
                                     "code after the patch addresses the patched bytes");
        if (r.reason != nullptr) return r;
        if (is_relative_branch(in)) {
            const std::uint64_t d = branch_destination(at, in);
            if (d > furthest) furthest = d;
        }
        off += in.length;
        if (ends_flow(in.flow) && furthest <= target + off) return {};
    }
    return {};
}

// Unwind information of the target's function, as far as the trampoline
// mirrors it.
enum class Mirror : std::uint8_t { done, not_possible };

int unwind_code_slots(std::uint8_t op, std::uint8_t info) {
    switch (op) {
        case 0: return 1;                 // push nonvolatile
        case 1: return info == 0 ? 2 : 3; // large allocation
        case 2: return 1;                 // small allocation
        case 3: return 1;                 // frame register set
        case 4: return 2;                 // save nonvolatile, scaled offset
        case 5: return 3;                 // save nonvolatile, full offset
        case 8: return 2;                 // save xmm, scaled offset
        case 9: return 3;                 // save xmm, full offset
        default: return 0;                // machine frames, epilogue codes and the rest: not mirrored
    }
}

// Fills the plan's unwind codes with those of the function's prologue that
// the moved instructions carry out. The function's save offsets count from
// its frame base after its whole prologue (or from where the frame register
// was set); the trampoline's frame ends after the moved instructions.
Mirror mirror_prologue(Plan& p, const Extent& extent) {
    const std::uint8_t* u = extent.unwind;
    if (u == nullptr || extent.unwind_size < 4 || extent.begin != p.target) return Mirror::not_possible;
    const int version = u[0] & 7;
    const int flags = u[0] >> 3;
    const int count = u[2];
    if (version != 1 || (flags & 4) != 0 || extent.unwind_size < 4 + 2 * static_cast<std::size_t>(count))
        return Mirror::not_possible;
    auto slot = [&](int i) {
        return static_cast<std::uint16_t>(u[4 + 2 * i] | (u[5 + 2 * i] << 8));
    };
    auto boundary = [&](std::uint32_t off) {
        if (off == p.copied) return true;
        for (int i = 0; i < p.count; ++i)
            if (p.offsets[i] == off) return true;
        return false;
    };
    // A code at offset 0 describes a frame that exists before the first
    // instruction (a part of a function entered by a jump): no moved
    // instruction builds it, and the trampoline is entered by a call.
    auto performed = [&](std::uint8_t off) { return off > 0 && off <= p.copied; };
    std::int64_t total = 0;       // allocated by the whole prologue
    std::int64_t entry = 0;       // before the first instruction
    std::int64_t kept = 0;        // by the moved instructions
    std::int64_t before_fp = -1;  // before the frame register was set (-1: none is set)
    bool fp_kept = false;
    // Codes are listed latest first, so those after the frame register's
    // code were carried out before it.
    for (int i = 0; i < count;) {
        const std::uint8_t off = u[4 + 2 * i];
        const std::uint8_t op = u[5 + 2 * i] & 15;
        const std::uint8_t info = u[5 + 2 * i] >> 4;
        const int n = unwind_code_slots(op, info);
        if (n == 0 || i + n > count) return Mirror::not_possible;
        std::int64_t size = 0;
        if (op == 0) size = 8;
        if (op == 1) size = info == 0 ? std::int64_t{slot(i + 1)} * 8 : (slot(i + 1) | (std::int64_t{slot(i + 2)} << 16));
        if (op == 2) size = std::int64_t{info} * 8 + 8;
        total += size;
        if (before_fp >= 0) before_fp += size;
        if (off == 0) entry += size;
        if (performed(off)) {
            if (!boundary(off)) return Mirror::not_possible;
            kept += size;
        }
        if (op == 3) {
            if (before_fp < 0) before_fp = 0;
            fp_kept = performed(off);
        }
        i += n;
    }
    const std::int64_t base = before_fp >= 0 ? before_fp : total;
    // Save offsets move by this much when the frame base is no longer the
    // function's: its base lay base bytes below where the function's frame
    // began, the trampoline's lies kept bytes below its entry, which stands
    // entry bytes below that beginning.
    const std::int64_t shift = fp_kept ? 0 : kept + entry - base;
    int out = 0;
    auto put = [&](std::uint16_t v) {
        if (out < max_unwind_slots) p.unwind_codes[out] = v;
        ++out;
    };
    for (int i = 0; i < count;) {
        const std::uint8_t off = u[4 + 2 * i];
        const std::uint8_t op = u[5 + 2 * i] & 15;
        const std::uint8_t info = u[5 + 2 * i] >> 4;
        const int n = unwind_code_slots(op, info);
        if (performed(off)) {
            if (op == 4 || op == 5 || op == 8 || op == 9) {
                const std::int64_t scale = op == 4 ? 8 : op == 8 ? 16 : 1;
                const std::int64_t where = op == 4 || op == 8 ? std::int64_t{slot(i + 1)} * scale
                                                              : (slot(i + 1) | (std::int64_t{slot(i + 2)} << 16));
                const std::int64_t moved = where + shift;
                if (moved < 0 || moved > 0xFFFFFFFF) return Mirror::not_possible;
                // Always the full-offset form: the shifted offset may not scale.
                const std::uint8_t far_op = op == 4 || op == 5 ? 5 : 9;
                put(static_cast<std::uint16_t>(off | ((far_op | (info << 4)) << 8)));
                put(static_cast<std::uint16_t>(moved & 0xFFFF));
                put(static_cast<std::uint16_t>(moved >> 16));
            } else {
                for (int k = 0; k < n; ++k) put(slot(i + k));
            }
        }
        i += n;
    }
    if (out > max_unwind_slots) return Mirror::not_possible;
    p.unwind_slots = out;
    if (fp_kept) {
        p.frame_register = u[3] & 15;
        p.frame_offset = u[3] >> 4;
    }
    return Mirror::done;
}

}  // namespace

Plan plan(Code code, std::uint64_t target, Extent extent, std::uint64_t next_function) {
    Plan p;
    p.target = target;
    const bool known = extent.end > extent.begin;
    if (target < code.address || target >= code.address + code.size) {
        p.refusal = refuse("the target's bytes are not readable", target);
        return p;
    }
    if (known && (target < extent.begin || target >= extent.end)) {
        p.refusal = refuse("the target lies outside its function's extent", target);
        return p;
    }
    const std::uint8_t* const base = code.bytes + (target - code.address);
    // The readable bytes from target on, and those of them inside the function.
    const std::size_t window = code.size - static_cast<std::size_t>(target - code.address);
    std::size_t available = window;
    if (known && extent.end - target < available) available = static_cast<std::size_t>(extent.end - target);

    std::size_t pos = 0;
    while (pos < patch_size) {
        const std::uint64_t at = target + pos;
        decoder::Instruction in;
        const decoder::Status st = decoder::decode(base + pos, available - pos, in);
        if (st != decoder::Status::ok) {
            if (st == decoder::Status::truncated && known) {
                p.refusal = refuse("the function is shorter than the patch", at);
            } else if (st == decoder::Status::truncated) {
                p.refusal = refuse("the bytes to move end inside an instruction", at);
            } else {
                p.refusal = refuse(st == decoder::Status::unsupported ? "an instruction to move is not known to the decoder"
                                                                       : "an instruction to move is invalid",
                                   at);
            }
            return p;
        }
        if (is_loop_or_jrcxz(in)) {
            p.refusal = refuse("loop or jrcxz among the bytes to move", at);
            return p;
        }
        if (is_relative_branch(in) && !plain_prefixes(base + pos, in)) {
            p.refusal = refuse("a relative branch with a size prefix among the bytes to move", at);
            return p;
        }
        p.offsets[p.count] = static_cast<std::uint8_t>(pos);
        p.instructions[p.count] = in;
        ++p.count;
        pos += in.length;
        if (ends_flow(in.flow) && pos < patch_size) {
            // The rest of the patch may take padding that nothing executes.
            bool padding = next_function == 0 || next_function >= target + patch_size;
            for (std::size_t k = pos; padding && k < patch_size;) {
                const std::size_t step = k < window ? padding_length(base + k, window - k) : 0;
                padding = step != 0;
                k += step;
            }
            if (!padding) {
                p.refusal = refuse("the function ends before the patch is covered", at);
                return p;
            }
            break;
        }
    }
    p.copied = static_cast<std::uint8_t>(pos);
    p.patched = static_cast<std::uint8_t>(pos < patch_size ? patch_size : pos);
    const std::uint64_t patch_end = target + p.patched;
    // A thread inside the callee of a moved call would return into the new
    // jump unless the call is the last moved instruction: it then returns
    // past the patch.
    for (int i = 0; i + 1 < p.count; ++i) {
        if (is_call(p.instructions[i])) {
            p.refusal = refuse("a moved call is followed by more moved instructions: it returns into the patch",
                               target + p.offsets[i]);
            return p;
        }
    }
    auto boundary = [&](std::uint64_t d) {
        for (int i = 0; i < p.count; ++i)
            if (target + p.offsets[i] == d) return true;
        return false;
    };

    // The relay must be reachable from the entry jump; every moved
    // RIP-relative operand must still reach its data.
    std::int64_t lo = static_cast<std::int64_t>(target + patch_size) - reach;
    std::int64_t hi = static_cast<std::int64_t>(target + patch_size) + reach - 1;
    for (int i = 0; i < p.count; ++i) {
        const decoder::Instruction& in = p.instructions[i];
        const std::uint64_t at = target + p.offsets[i];
        if (is_relative_branch(in)) {
            const std::uint64_t d = branch_destination(at, in);
            if (d > target && d < patch_end && !boundary(d)) {
                p.refusal = refuse("a moved branch leads into the middle of a moved instruction", at);
                return p;
            }
        }
        if (in.rip_relative) {
            const std::uint64_t d = data_destination(at, in);
            if (d > target && d < patch_end) {
                p.refusal = refuse("a moved instruction addresses the patched bytes", at);
                return p;
            }
            const std::int64_t dd = static_cast<std::int64_t>(d);
            if (dd - reach + 1 > lo) lo = dd - reach + 1;
            if (dd + reach - 1 < hi) hi = dd + reach - 1;
        }
    }
    if (lo < 0) lo = 0;
    if (hi < lo + static_cast<std::int64_t>(capacity)) {
        p.refusal = refuse("no place is within reach of both the target and its RIP-relative data", target);
        return p;
    }
    p.lo = static_cast<std::uint64_t>(lo);
    p.hi = static_cast<std::uint64_t>(hi);

    // A branch anywhere in the function into the patched bytes past the first
    // would land inside the new jump. The sweep decodes linearly; once it meets
    // bytes it cannot decode it treats every byte from there as a possible
    // direct branch.
    Refusal swept;
    if (known) {
        swept = sweep_extent(code, extent, target, patch_end);
    } else {
        std::uint64_t furthest = 0;
        for (int i = 0; i < p.count; ++i)
            if (is_relative_branch(p.instructions[i])) {
                const std::uint64_t d = branch_destination(target + p.offsets[i], p.instructions[i]);
                if (d > furthest) furthest = d;
            }
        swept = sweep_after_patch(base, window, target, patch_end, furthest, !ends_flow(p.instructions[p.count - 1].flow));
    }
    if (swept.reason != nullptr) {
        p.refusal = swept;
        return p;
    }

    // A return address in the trampoline needs unwind information that
    // describes the frame the moved instructions built. Without an
    // exception-table entry the target has none to mirror (nor any frame a
    // walk could follow); inside a known function there must be one.
    const bool moved_call = is_call(p.instructions[p.count - 1]);
    if (known && mirror_prologue(p, extent) == Mirror::not_possible) {
        p.unwind_slots = 0;
        p.frame_register = p.frame_offset = 0;
        if (moved_call) {
            p.refusal = refuse("a moved call's frame cannot be described by the trampoline's unwind information",
                               target + p.offsets[p.count - 1]);
            return p;
        }
    }
    return p;
}

namespace {

// Emits into a Built buffer; overflow is remembered and reported once.
struct Writer {
    Built& b;
    bool overflow = false;
    void byte(std::uint8_t v) {
        if (b.size >= capacity) {
            overflow = true;
            return;
        }
        b.bytes[b.size++] = v;
    }
    void bytes(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) byte(p[i]);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // jmp [rip+0] followed by the destination: reaches anywhere.
    void jump_absolute(std::uint64_t dest) {
        byte(0xFF);
        byte(0x25);
        u32(0);
        u64(dest);
    }
};

enum class Form : std::uint8_t { copy, rip_relative, jmp_rel32, jmp_abs, jcc_rel32, jcc_abs, call_rel32, call_abs };

std::size_t form_size(Form f, std::size_t length) {
    switch (f) {
        case Form::copy:
        case Form::rip_relative: return length;
        case Form::jmp_rel32: return 5;
        case Form::call_rel32: return 6;
        case Form::jcc_rel32: return 6;
        case Form::jmp_abs: return 14;
        case Form::jcc_abs: return 16;
        case Form::call_abs: return 17;
    }
    return length;
}

// A rel32 from anywhere in the trampoline reaches dest.
bool reaches(std::uint64_t at, std::uint64_t dest) {
    const std::int64_t first = static_cast<std::int64_t>(dest) - static_cast<std::int64_t>(at);
    const std::int64_t last = first - static_cast<std::int64_t>(capacity);
    return fits_rel32(first) && fits_rel32(last);
}

}  // namespace

Built build(const Plan& plan, const std::uint8_t* target_bytes, std::uint64_t at, std::uint64_t detour) {
    Built b;
    std::memset(b.moved_to, 0xFF, sizeof b.moved_to);
    if (plan.refusal.reason != nullptr) {
        b.refusal = plan.refusal;
        return b;
    }
    const std::uint64_t target = plan.target;
    const std::uint64_t patch_end = target + plan.copied;
    auto internal = [&](std::uint64_t d) { return d >= target && d < patch_end; };

    // Choose each instruction's form, then lay them out, so that branches
    // between moved instructions know where their destination lands.
    Form forms[max_instructions];
    std::size_t offsets[max_instructions + 1];
    std::size_t pos = 0;
    for (int i = 0; i < plan.count; ++i) {
        const decoder::Instruction& in = plan.instructions[i];
        const std::uint64_t from = target + plan.offsets[i];
        Form f = in.rip_relative ? Form::rip_relative : Form::copy;
        if (in.rel_size != 0) {
            const std::uint64_t d = branch_destination(from, in);
            const bool close = internal(d) || reaches(at, d);
            if (in.flow == decoder::Flow::call) f = close ? Form::call_rel32 : Form::call_abs;
            else if (in.flow == decoder::Flow::jump) f = close ? Form::jmp_rel32 : Form::jmp_abs;
            else f = close ? Form::jcc_rel32 : Form::jcc_abs;
        }
        forms[i] = f;
        offsets[i] = pos;
        b.moved_to[plan.offsets[i]] = static_cast<std::uint8_t>(pos);
        pos += form_size(f, in.length);
        // A copied indirect call gets the nop that the call forms carry.
        if (f == Form::copy && in.flow == decoder::Flow::indirect_call) ++pos;
    }
    offsets[plan.count] = pos;

    Writer w{b};
    for (int i = 0; i < plan.count; ++i) {
        const decoder::Instruction& in = plan.instructions[i];
        const std::uint64_t from = target + plan.offsets[i];
        const std::uint8_t* src = target_bytes + plan.offsets[i];
        const std::uint64_t here = at + offsets[i];
        std::uint64_t d = in.rel_size != 0 ? branch_destination(from, in) : 0;
        if (in.rel_size != 0 && internal(d)) d = at + b.moved_to[d - target];
        const std::uint8_t cond = static_cast<std::uint8_t>(in.opcode & 0x0F);
        auto rel32_to = [&](std::uint64_t dest, std::size_t size) {
            return static_cast<std::uint32_t>(dest - (here + size));
        };
        // Every call is followed by a nop, so that a return address never
        // points at a jump out of the trampoline, which stack walkers would
        // take for a function's epilogue.
        switch (forms[i]) {
            case Form::copy:
                w.bytes(src, in.length);
                if (in.flow == decoder::Flow::indirect_call) w.byte(0x90);
                break;
            case Form::rip_relative: {
                const std::uint64_t data = data_destination(from, in);
                const std::int64_t disp = static_cast<std::int64_t>(data) - static_cast<std::int64_t>(here + in.length);
                if (!fits_rel32(disp)) {
                    b.refusal = refuse("a moved RIP-relative operand would not reach its data", from);
                    return b;
                }
                std::uint8_t copy[16];
                std::memcpy(copy, src, in.length);
                const std::int32_t v = static_cast<std::int32_t>(disp);
                std::memcpy(copy + in.disp_offset, &v, 4);
                w.bytes(copy, in.length);
                break;
            }
            case Form::jmp_rel32: w.byte(0xE9); w.u32(rel32_to(d, 5)); break;
            case Form::jmp_abs: w.jump_absolute(d); break;
            case Form::call_rel32: w.byte(0xE8); w.u32(rel32_to(d, 5)); w.byte(0x90); break;
            case Form::call_abs:
                // call [rip+3]; nop; jmp short over the address; the address.
                w.byte(0xFF); w.byte(0x15); w.u32(3);
                w.byte(0x90);
                w.byte(0xEB); w.byte(0x08);
                w.u64(d);
                break;
            case Form::jcc_rel32: w.byte(0x0F); w.byte(static_cast<std::uint8_t>(0x80 | cond)); w.u32(rel32_to(d, 6)); break;
            case Form::jcc_abs:
                // The inverted condition skips the absolute jump.
                w.byte(static_cast<std::uint8_t>(0x70 | (cond ^ 1))); w.byte(14);
                w.jump_absolute(d);
                break;
        }
    }
    const decoder::Instruction& last = plan.instructions[plan.count - 1];
    if (!ends_flow(last.flow)) {
        const std::uint64_t here = at + b.size;
        if (reaches(at, patch_end)) {
            w.byte(0xE9);
            w.u32(static_cast<std::uint32_t>(patch_end - (here + 5)));
        } else {
            w.jump_absolute(patch_end);
        }
    }
    const std::size_t moved_end = offsets[plan.count];
    b.relay = b.size;
    w.jump_absolute(detour);
    if (plan.unwind_slots != 0) {
        // UNWIND_INFO: version 1, no handler; the prologue is as long as the
        // moved instructions that carry out its codes.
        auto trampoline_offset = [&](std::uint8_t off) -> std::size_t {
            return off >= plan.copied ? moved_end : b.moved_to[off];
        };
        while (b.size % 4 != 0) w.byte(0xCC);
        b.unwind = b.size;
        std::size_t prologue = 0;
        for (int i = 0; i < plan.unwind_slots;) {
            const std::uint16_t code = plan.unwind_codes[i];
            const std::size_t end_at = trampoline_offset(static_cast<std::uint8_t>(code & 0xFF));
            if (end_at > prologue) prologue = end_at;
            i += unwind_code_slots(static_cast<std::uint8_t>((code >> 8) & 15), static_cast<std::uint8_t>(code >> 12));
        }
        w.byte(1);
        w.byte(static_cast<std::uint8_t>(prologue));
        w.byte(static_cast<std::uint8_t>(plan.unwind_slots));
        w.byte(static_cast<std::uint8_t>(plan.frame_register | (plan.frame_offset << 4)));
        // Each code's offset moves with its instruction; the slots that only
        // carry a code's operand keep their value.
        for (int i = 0; i < plan.unwind_slots;) {
            const std::uint16_t code = plan.unwind_codes[i];
            const std::uint8_t op = static_cast<std::uint8_t>((code >> 8) & 15);
            const std::uint8_t info = static_cast<std::uint8_t>(code >> 12);
            const int n = unwind_code_slots(op, info);
            w.byte(static_cast<std::uint8_t>(trampoline_offset(static_cast<std::uint8_t>(code & 0xFF))));
            w.byte(static_cast<std::uint8_t>(code >> 8));
            for (int k = 1; k < n && i + k < plan.unwind_slots; ++k) {
                w.byte(static_cast<std::uint8_t>(plan.unwind_codes[i + k] & 0xFF));
                w.byte(static_cast<std::uint8_t>(plan.unwind_codes[i + k] >> 8));
            }
            i += n;
        }
        if (plan.unwind_slots % 2 != 0) {
            w.byte(0);
            w.byte(0);
        }
        b.function_entry = b.size;
        for (int i = 0; i < 12; ++i) w.byte(0);
    }
    if (w.overflow) {
        b.refusal = refuse("the trampoline does not fit its slot", target);
        return b;
    }
    const std::int64_t entry = static_cast<std::int64_t>(at + b.relay) - static_cast<std::int64_t>(target + patch_size);
    b.entry_reaches = fits_rel32(entry);
    return b;
}

}  // namespace trampoline
