#include "hook/decoder.h"

#include <cstring>

#include "hook/opcode_tables.h"

namespace decoder {
namespace {

// The architectural limit: a longer instruction raises #GP.
constexpr std::size_t max_length = 15;

// The legacy prefixes seen before the opcode.
struct Prefixes {
    bool operand_size = false;  // 66
    bool address_size = false;  // 67
    bool lock = false;          // F0
    bool rep = false;           // F3
    bool repne = false;         // F2
    std::uint8_t rex = 0;       // the REX byte in force (0: none)

    bool rex_w() const { return (rex & 0x08) != 0; }
};

// The mandatory prefix in force: the last of F2 / F3, else 66, else none.
std::uint8_t mandatory_prefix(const Prefixes& p) {
    if (p.repne) return pf2;
    if (p.rep) return pf3;
    return p.operand_size ? p66 : np;
}

// Reads the bytes of one instruction, enforcing both the caller's buffer and
// the 15-byte limit. The first failure sticks.
struct Reader {
    const std::uint8_t* code;
    std::size_t available;
    std::size_t pos = 0;
    Status status = Status::ok;
    // The extension of a SIB byte's index field (REX.X, or VEX's or EVEX's X).
    bool index_extended = false;

    bool need(std::size_t n) {
        if (status != Status::ok) return false;
        if (pos + n > max_length) {
            status = Status::too_long;
            return false;
        }
        if (pos + n > available) {
            status = Status::truncated;
            return false;
        }
        return true;
    }

    // Only after need(1).
    std::uint8_t next() { return code[pos++]; }

    bool peek(std::uint8_t& value) {
        if (!need(1)) return false;
        value = code[pos];
        return true;
    }

    bool skip(std::size_t n) {
        if (!need(n)) return false;
        pos += n;
        return true;
    }

    std::int32_t signed_at(std::size_t offset, std::size_t size) const {
        if (size == 1) return static_cast<std::int8_t>(code[offset]);
        std::uint32_t value = 0;
        std::memcpy(&value, code + offset, sizeof value);
        return static_cast<std::int32_t>(value);
    }
};

std::uint8_t modrm_mod(std::uint8_t modrm) { return static_cast<std::uint8_t>(modrm >> 6); }
std::uint8_t modrm_reg(std::uint8_t modrm) { return static_cast<std::uint8_t>((modrm >> 3) & 7); }
std::uint8_t modrm_rm(std::uint8_t modrm) { return static_cast<std::uint8_t>(modrm & 7); }

// Gathers, scatters and their prefetches (VEX / EVEX map 2): their SIB
// byte's index names a vector register (VSIB), which is always there.
bool vector_index(const Instruction& out) {
    if (!out.vex || out.map != 2) return false;
    const std::uint8_t op = out.opcode;
    return (op >= 0x90 && op <= 0x93) || (op >= 0xA0 && op <= 0xA3) || op == 0xC6 || op == 0xC7;
}

// Reads ModRM and what its addressing form adds (SIB, displacement).
// register_only: the mod field is ignored and treated as 11 (mov to/from CR/DR).
bool read_modrm(Reader& r, Instruction& out, bool register_only = false) {
    if (!r.need(1)) return false;
    const std::uint8_t modrm = r.next();
    out.has_modrm = true;
    out.modrm = modrm;
    const std::uint8_t mod = modrm_mod(modrm);
    const std::uint8_t rm = modrm_rm(modrm);
    if (register_only || mod == 3) return true;

    std::size_t disp_size = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        if (!r.need(1)) return false;
        const std::uint8_t sib = r.next();
        // SIB base 101 with mod 00: no base register, a 32-bit displacement.
        const bool no_base = mod == 0 && (sib & 7) == 5;
        if (no_base) disp_size = 4;
        // Index field 100 without the extension: no index register (but a
        // vector one in the VSIB form of gathers and scatters).
        const bool indexed = ((sib >> 3) & 7) != 4 || r.index_extended || vector_index(out);
        if (disp_size == 4 && (indexed || no_base)) {
            out.indexed_disp = true;
            out.disp_offset = static_cast<std::uint8_t>(r.pos);
            if (!r.need(4)) return false;
            out.disp = r.signed_at(r.pos, 4);
        }
    } else if (mod == 0 && rm == 5) {
        // In 64-bit mode this form is RIP-relative (EIP-relative with 67).
        out.rip_relative = true;
        out.disp_offset = static_cast<std::uint8_t>(r.pos);
        if (!r.need(4)) return false;
        out.disp = r.signed_at(r.pos, 4);
        r.pos += 4;
        return true;
    }
    return r.skip(disp_size);
}

bool read_rel(Reader& r, Instruction& out, std::size_t size) {
    if (!r.need(size)) return false;
    out.rel_offset = static_cast<std::uint8_t>(r.pos);
    out.rel_size = static_cast<std::uint8_t>(size);
    out.rel = r.signed_at(r.pos, size);
    r.pos += size;
    return true;
}

// Size of an immediate that is 16 bits with 66 and 32 bits otherwise
// (REX.W keeps it at 32 bits, sign-extended by the instruction).
std::size_t iz_size(const Prefixes& p) { return p.operand_size && !p.rex_w() ? 2 : 4; }

// Applies the generic layouts of the tables (everything but groups and escapes).
bool read_operands(Reader& r, Instruction& out, Operands operands, const Prefixes& p) {
    switch (operands) {
    case Operands::none: return true;
    case Operands::modrm: return read_modrm(r, out);
    case Operands::modrm_ib: return read_modrm(r, out) && r.skip(1);
    case Operands::modrm_iz: return read_modrm(r, out) && r.skip(iz_size(p));
    case Operands::ib: return r.skip(1);
    case Operands::iw: return r.skip(2);
    case Operands::iz: return r.skip(iz_size(p));
    case Operands::iv: return r.skip(p.rex_w() ? 8 : p.operand_size ? 2 : 4);
    case Operands::iw_ib: return r.skip(3);
    case Operands::moffs: return r.skip(p.address_size ? 4 : 8);
    case Operands::rel8: return read_rel(r, out, 1);
    case Operands::rel32: return read_rel(r, out, 4);
    default: return false;
    }
}

// x87 encodings (D8-DF) that are reserved. Memory forms depend on the reg
// field only; register forms on the whole ModRM byte.
bool x87_valid(std::uint8_t opcode, std::uint8_t modrm) {
    const std::uint8_t reg = modrm_reg(modrm);
    if (modrm_mod(modrm) != 3) {
        switch (opcode) {
        case 0xD9: return reg != 1;
        case 0xDB: return reg != 4 && reg != 6;
        case 0xDD: return reg != 5;
        default: return true;
        }
    }
    switch (opcode) {
    case 0xD9:
        // fnop, fchs, fabs, ftst, fxam, fld1..fldz, f2xm1..fcos; fld/fxch/fstp1 rows.
        if (modrm >= 0xD1 && modrm <= 0xD7) return false;
        return modrm != 0xE2 && modrm != 0xE3 && modrm != 0xE6 && modrm != 0xE7 && modrm != 0xEF;
    case 0xDA:
        // fcmovb/e/be/u and fucompp.
        return modrm < 0xE0 || modrm == 0xE9;
    case 0xDB:
        // fcmovnb..nu, fneni/fndisi (no-ops), fnclex, fninit, fsetpm, fucomi, fcomi.
        return modrm < 0xE5 || (modrm >= 0xE8 && modrm < 0xF8);
    case 0xDD:
        // ffree, fxch4, fst, fstp, fucom, fucomp.
        return modrm < 0xF0;
    case 0xDE:
        // faddp, fmulp, fcomp5, fcompp, fsubrp, fsubp, fdivrp, fdivp.
        return modrm < 0xD8 || modrm == 0xD9 || modrm >= 0xE0;
    case 0xDF:
        // ffreep, fxch7, fstp8, fstp9, fnstsw ax, fucomip, fcomip.
        return modrm <= 0xE0 || (modrm >= 0xE8 && modrm < 0xF8);
    default:
        return true;
    }
}

// Register forms of 0F 01 (group 7) that this decoder knows: each is the
// three bytes 0F 01 xx.
bool group7_register_form_known(std::uint8_t modrm) {
    switch (modrm) {
    case 0xC1:  // vmcall
    case 0xC2:  // vmlaunch
    case 0xC3:  // vmresume
    case 0xC4:  // vmxoff
    case 0xC8:  // monitor
    case 0xC9:  // mwait
    case 0xCA:  // clac
    case 0xCB:  // stac
    case 0xCF:  // encls
    case 0xD0:  // xgetbv
    case 0xD1:  // xsetbv
    case 0xD4:  // vmfunc
    case 0xD5:  // xend
    case 0xD6:  // xtest
    case 0xD7:  // enclu
    case 0xD8:  // vmrun
    case 0xD9:  // vmmcall
    case 0xDA:  // vmload
    case 0xDB:  // vmsave
    case 0xDC:  // stgi
    case 0xDD:  // clgi
    case 0xDE:  // skinit
    case 0xDF:  // invlpga
    case 0xEE:  // rdpkru
    case 0xEF:  // wrpkru
    case 0xF8:  // swapgs
    case 0xF9:  // rdtscp
    case 0xFA:  // monitorx
    case 0xFB:  // mwaitx
    case 0xFC:  // clzero
        return true;
    default:
        // smsw r (E0-E7) and lmsw r (F0-F7).
        return (modrm >= 0xE0 && modrm <= 0xE7) || (modrm >= 0xF0 && modrm <= 0xF7);
    }
}

// Opcodes of map 0F (VEX or EVEX) that carry an 8-bit immediate.
bool vector_map1_has_ib(std::uint8_t opcode) {
    switch (opcode) {
    case 0x70:  // vpshufd / vpshufhw / vpshuflw
    case 0x71:  // group 12 shifts
    case 0x72:  // group 13 shifts / rotates
    case 0x73:  // group 14 shifts
    case 0xC2:  // vcmpps / vcmppd / vcmpss / vcmpsd
    case 0xC4:  // vpinsrw
    case 0xC5:  // vpextrw
    case 0xC6:  // vshufps / vshufpd
        return true;
    default:
        return false;
    }
}

// VEX and EVEX allow no 66, F2, F3, LOCK or REX before them (#UD).
bool vector_prefixes_allowed(const Prefixes& p) {
    return !p.operand_size && !p.rep && !p.repne && !p.lock && p.rex == 0;
}

// After C4 / C5: VEX-encoded instruction of map 1, 2 or 3.
Status decode_vex(Reader& r, Instruction& out, const Prefixes& p, std::uint8_t escape) {
    out.vex = true;
    if (!vector_prefixes_allowed(p)) return Status::invalid;
    std::uint8_t map = 1;
    if (escape == 0xC4) {
        if (!r.need(2)) return r.status;
        const std::uint8_t rxb_map = r.next();
        r.index_extended = (rxb_map & 0x40) == 0;  // X, stored inverted
        map = static_cast<std::uint8_t>(rxb_map & 0x1F);
        if (map < 1 || map > 3) return Status::invalid;
    } else {
        if (!r.need(1)) return r.status;
    }
    // The last VEX byte ends in L and pp; pp stands for a mandatory prefix.
    static const std::uint8_t pp_prefix[4] = {np, p66, pf3, pf2};
    const std::uint8_t prefix = pp_prefix[r.next() & 3];
    out.map = map;
    if (!r.need(1)) return r.status;
    const std::uint8_t opcode = r.next();
    out.opcode = opcode;
    switch (map) {
    case 1: {
        const SseRule* rule = vex_map1_rule(opcode);
        if (rule == nullptr) return Status::unsupported;
        if ((rule->prefixes & prefix) == 0) return Status::invalid;
        if (opcode == 0x77) return Status::ok;  // vzeroupper / vzeroall
        if (!read_modrm(r, out)) return r.status;
        if (vector_map1_has_ib(opcode) && !r.skip(1)) return r.status;
        if (rule->form != Form::any && (modrm_mod(out.modrm) == 3) != (rule->form == Form::register_only)) {
            return Status::invalid;
        }
        return Status::ok;
    }
    case 2:
        return read_modrm(r, out) ? Status::ok : r.status;
    default:
        return read_modrm(r, out) && r.skip(1) ? Status::ok : r.status;
    }
}

// After 62: EVEX-encoded instruction of map 1, 2, 3, 5 or 6.
Status decode_evex(Reader& r, Instruction& out, const Prefixes& p) {
    out.vex = true;
    out.evex = true;
    if (!vector_prefixes_allowed(p)) return Status::invalid;
    if (!r.need(3)) return r.status;
    const std::uint8_t p0 = r.next();
    const std::uint8_t p1 = r.next();
    r.next();
    r.index_extended = (p0 & 0x40) == 0;  // X, stored inverted
    const std::uint8_t map = static_cast<std::uint8_t>(p0 & 0x07);
    out.map = map;
    // P0 bit 3 is reserved as 0 and P1 bit 2 as 1.
    if ((p0 & 0x08) != 0 || (p1 & 0x04) == 0) return Status::invalid;
    if (map == 0 || map == 4 || map == 7) return Status::invalid;
    if (!r.need(1)) return r.status;
    const std::uint8_t opcode = r.next();
    out.opcode = opcode;
    if (!read_modrm(r, out)) return r.status;
    const bool ib = map == 3 || (map == 1 && vector_map1_has_ib(opcode));
    if (ib && !r.skip(1)) return r.status;
    return Status::ok;
}

// Groups and special rows of the one-byte map.
Status decode_one_byte_group(Reader& r, Instruction& out, const Prefixes& p, std::uint8_t opcode) {
    if (opcode == 0x8F) {
        // XOP uses 8F with a map number of 8 or more where pop has ModRM.reg = 0.
        std::uint8_t following = 0;
        if (!r.peek(following)) return r.status;
        if ((following & 0x1F) >= 8) {
            out.vex = true;
            return Status::unsupported;
        }
    }
    if (!read_modrm(r, out)) return r.status;
    const std::uint8_t modrm = out.modrm;
    const std::uint8_t mod = modrm_mod(modrm);
    const std::uint8_t reg = modrm_reg(modrm);
    switch (opcode) {
    case 0x8C:  // only es, cs, ss, ds, fs, gs exist
        return reg <= 5 ? Status::ok : Status::invalid;
    case 0x8E:  // and cs cannot be loaded
        return reg <= 5 && reg != 1 ? Status::ok : Status::invalid;
    case 0x8D:  // lea needs a memory operand
        return mod == 3 ? Status::invalid : Status::ok;
    case 0x8F:  // pop r/m
        return reg == 0 ? Status::ok : Status::invalid;
    case 0xC6:
        if (reg == 0 || modrm == 0xF8) return r.skip(1) ? Status::ok : r.status;  // mov / xabort
        return Status::invalid;
    case 0xC7:
        if (reg == 0) return r.skip(iz_size(p)) ? Status::ok : r.status;  // mov r/m, imm
        // xbegin carries a relative fallback address that the engine would
        // have to relocate; it is refused rather than half-described.
        if (modrm == 0xF8) return Status::unsupported;
        return Status::invalid;
    case 0xF6:
        if (reg <= 1) return r.skip(1) ? Status::ok : r.status;  // test r/m8, imm8
        return Status::ok;
    case 0xF7:
        if (reg <= 1) return r.skip(iz_size(p)) ? Status::ok : r.status;  // test r/m, imm
        return Status::ok;
    case 0xFE:
        return reg <= 1 ? Status::ok : Status::invalid;
    case 0xFF:
        switch (reg) {
        case 2: out.flow = Flow::indirect_call; return Status::ok;
        case 3: out.flow = Flow::indirect_call; return mod == 3 ? Status::invalid : Status::ok;
        case 4: out.flow = Flow::indirect_jump; return Status::ok;
        case 5: out.flow = Flow::indirect_jump; return mod == 3 ? Status::invalid : Status::ok;
        case 7: return Status::invalid;
        default: return Status::ok;
        }
    default:  // D8-DF x87
        return x87_valid(opcode, modrm) ? Status::ok : Status::invalid;
    }
}

// Groups and special rows of the 0F map.
Status decode_two_byte_group(Reader& r, Instruction& out, const Prefixes& p, std::uint8_t opcode) {
    switch (opcode) {
    case 0x20: case 0x22: {
        if (!read_modrm(r, out, true)) return r.status;
        // cr0, cr2, cr3, cr4 and (with REX.R) cr8 exist.
        const int cr = modrm_reg(out.modrm) | ((p.rex & 0x04) << 1);
        return cr == 0 || cr == 2 || cr == 3 || cr == 4 || cr == 8 ? Status::ok : Status::invalid;
    }
    case 0x21: case 0x23:
        if (!read_modrm(r, out, true)) return r.status;
        return (p.rex & 0x04) == 0 ? Status::ok : Status::invalid;  // dr0-dr7 only
    case 0x78: case 0x79:
        // With 66 or F2 these are AMD's SSE4a extrq / insertq, with
        // immediates of their own.
        if (p.operand_size || p.repne) return Status::unsupported;
        return read_modrm(r, out) ? Status::ok : r.status;
    case 0xB8:
        if (!p.rep) return Status::invalid;  // jmpe (IA-64 only)
        return read_modrm(r, out) ? Status::ok : r.status;
    default: break;
    }
    if (!read_modrm(r, out)) return r.status;
    const std::uint8_t modrm = out.modrm;
    const std::uint8_t mod = modrm_mod(modrm);
    const std::uint8_t reg = modrm_reg(modrm);
    switch (opcode) {
    case 0x00:
        return reg <= 5 ? Status::ok : Status::invalid;
    case 0x1A: case 0x1B:
        // MPX: the reg field names bnd0-bnd3; bndldx / bndstx (no prefix)
        // take no RIP-relative address. Other bound registers are #UD where
        // MPX exists and a hint NOP where it does not: CPU-dependent.
        if (reg > 3 || (p.rex & 0x04) != 0) return Status::unsupported;
        return mandatory_prefix(p) == np && out.rip_relative ? Status::invalid : Status::ok;
    case 0x71: case 0x72:  // psrl / psra / psll by imm8
        if (reg != 2 && reg != 4 && reg != 6) return Status::invalid;
        return r.skip(1) ? Status::ok : r.status;
    case 0x73:  // psrlq / psllq; psrldq / pslldq with 66
        if (reg != 2 && reg != 6 && !((reg == 3 || reg == 7) && mandatory_prefix(p) == p66)) return Status::invalid;
        return r.skip(1) ? Status::ok : r.status;
    case 0x01:
        if (mod != 3) return reg != 5 || p.rep ? Status::ok : Status::unsupported;  // /5: rstorssp
        return group7_register_form_known(modrm) ? Status::ok : Status::unsupported;
    case 0xAE:
        if (mod != 3) return Status::ok;
        if (reg >= 5) return Status::ok;        // lfence, mfence, sfence (and their prefixed forms)
        return p.rep ? Status::ok : Status::unsupported;  // rdfsbase .. wrgsbase
    case 0xA6:  // VIA PadLock: montmul, xsha1, xsha256 (C0, C8, D0)
        return modrm == 0xC0 || modrm == 0xC8 || modrm == 0xD0 ? Status::ok : Status::invalid;
    case 0xA7:  // VIA PadLock: xstore, xcrypt-ecb / cbc / ctr / cfb / ofb (C0 .. E8)
        return mod == 3 && (modrm & 7) == 0 && modrm <= 0xE8 ? Status::ok : Status::invalid;
    case 0xBA:
        if (reg < 4) return Status::invalid;
        return r.skip(1) ? Status::ok : r.status;
    default:  // 0xC7, group 9
        if (mod != 3) return reg == 0 || reg == 2 ? Status::invalid : Status::ok;
        return reg >= 6 ? Status::ok : Status::unsupported;  // rdrand, rdseed / rdpid
    }
}

// Checks a decoded 0F-map instruction against its mandatory-prefix rule.
bool sse_rule_holds(const Instruction& out, const Prefixes& p) {
    const SseRule rule = two_byte_sse_rule(out.opcode);
    if ((rule.prefixes & mandatory_prefix(p)) == 0) return false;
    if (rule.form == Form::any) return true;
    return (modrm_mod(out.modrm) == 3) == (rule.form == Form::register_only);
}

// Whether a LOCK prefix is allowed on the decoded instruction: only on the
// read-modify-write forms, and only with a memory destination.
bool lock_allowed(const Instruction& out, const OpcodeRow* row) {
    if (row == nullptr || !out.has_modrm || modrm_mod(out.modrm) == 3) return false;
    const std::uint8_t reg = modrm_reg(out.modrm);
    if (out.map == 0) {
        switch (out.opcode) {
        case 0x80: case 0x81: case 0x83: return reg != 7;  // not cmp
        case 0xF6: case 0xF7: return reg == 2 || reg == 3;  // not, neg
        case 0xFE: case 0xFF: return reg <= 1;              // inc, dec
        default: break;
        }
    } else if (out.map == 1) {
        switch (out.opcode) {
        case 0xBA: return reg >= 5;  // bts, btr, btc
        case 0xC7: return reg == 1;  // cmpxchg8b / cmpxchg16b
        default: break;
        }
    }
    return row->lockable;
}

// Reads the prefixes and the byte after them (the opcode or an escape).
bool read_prefixes(Reader& r, Prefixes& p, std::uint8_t& opcode) {
    for (;;) {
        if (!r.need(1)) return false;
        opcode = r.next();
        switch (opcode) {
        case 0x66: p.operand_size = true; break;
        case 0x67: p.address_size = true; break;
        case 0xF0: p.lock = true; break;
        // Of F2 and F3 the last one counts (as a mandatory prefix).
        case 0xF2: p.repne = true; p.rep = false; break;
        case 0xF3: p.rep = true; p.repne = false; break;
        case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: break;
        default:
            if ((opcode & 0xF0) != 0x40) return true;
            p.rex = opcode;  // of several REX bytes the last one counts
            continue;
        }
        // A REX prefix counts only directly before the opcode: one followed
        // by a legacy prefix is ignored.
        p.rex = 0;
    }
}

}  // namespace

Status decode(const std::uint8_t* code, std::size_t available, Instruction& out) {
    out = Instruction{};
    Reader r{code, available};
    Prefixes p;

    std::uint8_t opcode = 0;
    if (!read_prefixes(r, p, opcode)) return r.status;
    r.index_extended = (p.rex & 0x02) != 0;

    out.map = 0;
    out.opcode = opcode;
    const OpcodeRow* row = &one_byte_map[opcode];
    Status status = Status::ok;

    if (opcode == 0x0F) {
        if (!r.need(1)) return r.status;
        opcode = r.next();
        if (opcode == 0x38 || opcode == 0x3A) {
            const std::uint8_t map = opcode == 0x38 ? 2 : 3;
            if (!r.need(1)) return r.status;
            opcode = r.next();
            out.map = map;
            out.opcode = opcode;
            row = nullptr;
            const char* known = map == 2 ? map_0f38_mnemonic(opcode) : map_0f3a_mnemonic(opcode);
            if (known == nullptr) return Status::unsupported;
            if (!read_modrm(r, out)) return r.status;
            if (map == 3 && !r.skip(1)) return r.status;
            if ((three_byte_prefixes(map, opcode) & mandatory_prefix(p)) == 0) return Status::invalid;
        } else {
            out.map = 1;
            out.opcode = opcode;
            row = &two_byte_map[opcode];
            out.flow = row->flow;
            switch (row->operands) {
            case Operands::invalid: return Status::invalid;
            case Operands::unsupported: return Status::unsupported;
            case Operands::group: status = decode_two_byte_group(r, out, p, opcode); break;
            default:
                if (!read_operands(r, out, row->operands, p)) return r.status;
                break;
            }
        }
    } else {
        out.flow = row->flow;
        switch (row->operands) {
        case Operands::invalid: return Status::invalid;
        case Operands::unsupported: return Status::unsupported;
        case Operands::escape:
            // C4, C5 and 62 are always VEX / EVEX in 64-bit mode.
            status = opcode == 0x62 ? decode_evex(r, out, p) : decode_vex(r, out, p, opcode);
            if (status != Status::ok) return status;
            out.length = static_cast<std::uint8_t>(r.pos);
            return Status::ok;
        case Operands::group: status = decode_one_byte_group(r, out, p, opcode); break;
        default:
            if (!read_operands(r, out, row->operands, p)) return r.status;
            break;
        }
    }
    if (status != Status::ok) return status;
    if (out.map == 1 && out.has_modrm && !sse_rule_holds(out, p)) return Status::invalid;
    if (p.lock && !lock_allowed(out, row)) return Status::invalid;
    // A 66 prefix on a relative branch gives a 16-bit operand on AMD
    // processors and is ignored by Intel ones: its length depends on the CPU.
    if (out.rel_size != 0 && p.operand_size) return Status::unsupported;
    out.length = static_cast<std::uint8_t>(r.pos);
    return Status::ok;
}

const char* status_name(Status status) {
    switch (status) {
    case Status::ok: return "ok";
    case Status::truncated: return "truncated";
    case Status::too_long: return "too long";
    case Status::invalid: return "invalid";
    case Status::unsupported: return "unsupported";
    }
    return "unknown status";
}

}  // namespace decoder
