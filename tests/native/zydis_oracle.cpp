#include "zydis_oracle.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "hook/opcode_tables.h"

namespace oracle {
namespace {

const ZydisDecoder& zydis_decoder() {
    static const ZydisDecoder instance = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return instance;
}

constexpr std::size_t max_samples = 25;

// Classes of instructions where Zydis is known to be wrong about 64-bit
// mode; each returns the reason, or nullptr.
const char* zydis_quirk(decoder::Status status, const decoder::Instruction& ours, const ZydisView& zydis) {
    // Outside a transaction xabort does nothing; inside one it aborts to the
    // fallback address of xbegin (which we refuse to decode). Zydis files it
    // under unconditional branches; for us it falls through.
    // xend commits a transaction and goes on with the next instruction.
    if (status == decoder::Status::ok && zydis.ok && (zydis.mnemonic == "xabort" || zydis.mnemonic == "xend") &&
        ours.length == zydis.length && ours.flow == decoder::Flow::next) {
        return "xabort / xend: Zydis calls them branches, they fall through";
    }
    // 62 with EVEX's P1 bit 2 clear is the MVEX encoding of the Knights Corner
    // coprocessor, which Zydis decodes; no processor that runs Windows x64
    // code does, and for one that supports AVX-512 the encoding is #UD.
    if (status == decoder::Status::invalid && zydis.ok && zydis.mvex) {
        return "MVEX (Knights Corner): Zydis decodes it, 64-bit processors do not";
    }
    return nullptr;
}

}  // namespace

ZydisView decode_with_zydis(const std::uint8_t* code, std::size_t available) {
    ZydisView view;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&zydis_decoder(), code, available, &instruction, operands))) {
        return view;
    }
    view.ok = true;
    view.length = instruction.length;
    view.mnemonic = ZydisMnemonicGetString(instruction.mnemonic);
    view.mvex = instruction.encoding == ZYDIS_INSTRUCTION_ENCODING_MVEX;
    for (std::size_t i = 0; i < instruction.operand_count; ++i) {
        const ZydisDecodedOperand& op = operands[i];
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP)) {
            view.rip_relative = true;
        } else if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && (instruction.attributes & ZYDIS_ATTRIB_HAS_SIB) != 0 &&
                   instruction.raw.disp.size == 32 &&
                   (op.mem.index != ZYDIS_REGISTER_NONE || op.mem.base == ZYDIS_REGISTER_NONE)) {
            view.indexed_disp = true;
        }
    }
    // The stack pointer's movement.
    const ZydisMnemonic m = instruction.mnemonic;
    if (m == ZYDIS_MNEMONIC_PUSH || m == ZYDIS_MNEMONIC_PUSHFQ) {
        view.rsp_delta = -static_cast<std::int64_t>(instruction.operand_width / 8);
    } else if (m == ZYDIS_MNEMONIC_POP || m == ZYDIS_MNEMONIC_POPFQ) {
        view.rsp_delta = static_cast<std::int64_t>(instruction.operand_width / 8);
    } else if ((m == ZYDIS_MNEMONIC_SUB || m == ZYDIS_MNEMONIC_ADD) && operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
               operands[0].reg.value == ZYDIS_REGISTER_RSP && operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        const std::int64_t imm = operands[1].imm.value.s;
        view.rsp_delta = m == ZYDIS_MNEMONIC_SUB ? -imm : imm;
    } else if (instruction.meta.category != ZYDIS_CATEGORY_CALL && instruction.meta.category != ZYDIS_CATEGORY_RET) {
        for (std::size_t i = 0; i < instruction.operand_count; ++i) {
            const ZydisDecodedOperand& op = operands[i];
            if (op.type == ZYDIS_OPERAND_TYPE_REGISTER &&
                (op.reg.value == ZYDIS_REGISTER_RSP || op.reg.value == ZYDIS_REGISTER_ESP ||
                 op.reg.value == ZYDIS_REGISTER_SP) &&
                (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0)
                view.rsp_known = false;
        }
    }
    if (view.rip_relative || view.indexed_disp) {
        view.disp_offset = instruction.raw.disp.offset;
        view.disp = instruction.raw.disp.value;
    }
    for (const auto& imm : instruction.raw.imm) {
        if (imm.size != 0 && imm.is_relative) {
            view.has_rel = true;
            view.rel_offset = imm.offset;
            view.rel_size = static_cast<std::uint8_t>(imm.size / 8);
            view.rel = imm.value.s;
        }
    }
    switch (instruction.meta.category) {
    case ZYDIS_CATEGORY_COND_BR:
        view.is_branch = view.flow_known = true;
        view.expected_flow = decoder::Flow::cond_jump;
        break;
    case ZYDIS_CATEGORY_UNCOND_BR:
        view.is_branch = view.flow_known = true;
        view.expected_flow = view.has_rel ? decoder::Flow::jump : decoder::Flow::indirect_jump;
        break;
    case ZYDIS_CATEGORY_CALL:
        view.is_branch = view.flow_known = true;
        view.expected_flow = view.has_rel ? decoder::Flow::call : decoder::Flow::indirect_call;
        break;
    case ZYDIS_CATEGORY_RET:
        view.is_branch = view.flow_known = true;
        view.expected_flow = decoder::Flow::ret;
        break;
    case ZYDIS_CATEGORY_SYSRET:
    case ZYDIS_CATEGORY_SYSTEM:
    case ZYDIS_CATEGORY_INTERRUPT:
        // Control may leave here (sysret, iret, int); we model these as ret or stop.
        view.is_branch = true;
        break;
    default:
        break;
    }
    return view;
}

Comparison compare(const std::uint8_t* code, std::size_t available) {
    Comparison c;
    c.status = decoder::decode(code, available, c.ours);
    c.zydis = decode_with_zydis(code, available);
    const bool ours_ok = c.status == decoder::Status::ok;
    if (const char* quirk = zydis_quirk(c.status, c.ours, c.zydis)) {
        c.verdict = Verdict::known_quirk;
        c.reason = quirk;
        return c;
    }
    if (!ours_ok && !c.zydis.ok) return c;
    if (!ours_ok) {
        const bool refusal = c.status == decoder::Status::invalid || c.status == decoder::Status::unsupported;
        c.verdict = refusal ? Verdict::refused : Verdict::disagree;
        if (!refusal) c.kind = c.reason = std::string("we say ") + decoder::status_name(c.status) + ", Zydis decodes";
        return c;
    }
    c.verdict = Verdict::disagree;
    const auto& o = c.ours;
    const auto& z = c.zydis;
    char text[160];
    if (!z.ok) {
        c.kind = "Zydis refuses";
        c.reason = "we decode (length " + std::to_string(o.length) + "), Zydis refuses";
    } else if (o.length != z.length) {
        c.kind = "length";
        std::snprintf(text, sizeof text, "length %u, Zydis %u", o.length, z.length);
        c.reason = text;
    } else if (o.rip_relative != z.rip_relative) {
        c.kind = "rip-relative";
        c.reason = o.rip_relative ? "we say rip-relative, Zydis does not" : "Zydis says rip-relative, we do not";
    } else if (o.rip_relative && (o.disp_offset != z.disp_offset || o.disp != z.disp)) {
        c.kind = "displacement";
        std::snprintf(text, sizeof text, "displacement at %u = %d, Zydis at %u = %lld", o.disp_offset, o.disp,
                      z.disp_offset, static_cast<long long>(z.disp));
        c.reason = text;
    } else if (o.indexed_disp != z.indexed_disp) {
        c.kind = "indexed displacement";
        c.reason = o.indexed_disp ? "we say indexed displacement, Zydis does not" : "Zydis says indexed displacement, we do not";
    } else if (o.indexed_disp && (o.disp_offset != z.disp_offset || o.disp != z.disp)) {
        c.kind = "indexed displacement";
        std::snprintf(text, sizeof text, "indexed displacement at %u = %d, Zydis at %u = %lld", o.disp_offset, o.disp,
                      z.disp_offset, static_cast<long long>(z.disp));
        c.reason = text;
    } else if ((o.rel_size != 0) != z.has_rel) {
        c.kind = "relative operand presence";
        c.reason = z.has_rel ? "Zydis has a relative operand, we do not" : "we have a relative operand, Zydis does not";
    } else if (z.has_rel && (o.rel_offset != z.rel_offset || o.rel_size != z.rel_size || o.rel != z.rel)) {
        c.kind = "relative operand";
        std::snprintf(text, sizeof text, "relative operand at %u size %u = %d, Zydis at %u size %u = %lld",
                      o.rel_offset, o.rel_size, o.rel, z.rel_offset, z.rel_size, static_cast<long long>(z.rel));
        c.reason = text;
    } else if (z.flow_known && o.flow != z.expected_flow) {
        c.kind = "flow";
        std::snprintf(text, sizeof text, "flow %d, Zydis implies %d", static_cast<int>(o.flow),
                      static_cast<int>(z.expected_flow));
        c.reason = text;
    } else if (!z.is_branch && o.flow != decoder::Flow::next && o.flow != decoder::Flow::stop) {
        c.kind = "flow";
        std::snprintf(text, sizeof text, "flow %d, Zydis says no branch", static_cast<int>(o.flow));
        c.reason = text;
    } else {
        c.verdict = Verdict::agree;
    }
    return c;
}

void Tally::add(const Comparison& c, const std::uint8_t* code, std::size_t available) {
    switch (c.verdict) {
    case Verdict::agree:
        if (c.status == decoder::Status::ok) ++instructions;
        break;
    case Verdict::refused:
        if (c.status == decoder::Status::invalid) ++invalid;
        else ++unsupported;
        ++refused_by_opcode[std::string(decoder::status_name(c.status)) + " " + opcode_key(c.ours, c.zydis)];
        break;
    case Verdict::known_quirk:
        ++known_quirks;
        ++quirks_by_reason[c.reason];
        break;
    case Verdict::disagree:
        ++disagreements;
        ++disagreements_by_kind[c.kind + ": " + opcode_key(c.ours, c.zydis)];
        if (disagreement_samples.size() < max_samples) {
            const std::size_t shown = std::min<std::size_t>(available, 15);
            disagreement_samples.push_back(hex(code, shown) + ": " + c.reason + " (" + opcode_key(c.ours, c.zydis) + ")");
        }
        break;
    }
}

void sweep_image(const pe::Image& image, Tally& tally) {
    for (const pe::Function& f : image.functions) {
        if (f.end <= f.begin) continue;
        const std::uint8_t* code = image.bytes_at(f.begin, f.end - f.begin);
        if (code == nullptr) continue;
        ++tally.functions;
        const std::size_t size = f.end - f.begin;
        std::size_t pos = 0;
        while (pos < size) {
            const Comparison c = compare(code + pos, size - pos);
            tally.add(c, code + pos, size - pos);
            if (c.status != decoder::Status::ok || !c.zydis.ok || c.ours.length != c.zydis.length) break;
            pos += c.ours.length;
        }
    }
}

void sweep_random(std::uint64_t seed, std::uint64_t count, Tally& tally, std::uint64_t& length_agreements) {
    std::mt19937_64 random(seed);
    std::uint8_t buffer[16];
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t a = random();
        const std::uint64_t b = random();
        std::memcpy(buffer, &a, 8);
        std::memcpy(buffer + 8, &b, 8);
        const Comparison c = compare(buffer, 15);
        tally.add(c, buffer, 15);
        const bool same = c.status == decoder::Status::ok ? c.zydis.ok && c.zydis.length == c.ours.length : !c.zydis.ok;
        if (same) ++length_agreements;
    }
}

std::string hex(const std::uint8_t* code, std::size_t size) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", code[i]);
        text += byte;
    }
    return text;
}

std::string opcode_key(const decoder::Instruction& ours, const ZydisView& zydis) {
    char text[64];
    const char* kind = ours.evex ? "evex " : !ours.vex ? "" : ours.map == 0 ? "xop " : "vex ";
    std::snprintf(text, sizeof text, "%smap %u 0x%02X ", kind, ours.map, ours.opcode);
    std::string key = text;
    if (!ours.vex) {
        key += decoder::opcode_mnemonic(ours.map, ours.opcode);
    } else if (!ours.evex && ours.map == 1 && decoder::vex_map1_mnemonic(ours.opcode) != nullptr) {
        key += decoder::vex_map1_mnemonic(ours.opcode);
    }
    if (zydis.ok) key += " [zydis: " + zydis.mnemonic + "]";
    return key;
}

std::string top_entries(const std::map<std::string, std::uint64_t>& histogram, std::size_t n) {
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    for (const auto& [key, count] : histogram) entries.emplace_back(count, key);
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::string text;
    for (std::size_t i = 0; i < entries.size() && i < n; ++i) {
        text += "  " + std::to_string(entries[i].first) + "  " + entries[i].second + "\n";
    }
    return text;
}

}  // namespace oracle
