// Hand-picked encodings with their exact lengths and fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hook/decoder.h"
#include "zydis_oracle.h"

namespace {

using decoder::Flow;
using decoder::Status;

std::vector<std::uint8_t> parse_hex(const char* text) {
    std::vector<std::uint8_t> bytes;
    const std::string s = text;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

struct Rel {
    std::uint8_t offset = 0;
    std::uint8_t size = 0;
    std::int32_t value = 0;
};

struct Rip {
    bool relative = false;
    std::uint8_t offset = 0;
    std::int32_t disp = 0;
};

// A displacement added to an index register or to no base (indexed_disp).
struct Indexed {
    bool indexed = false;
    std::uint8_t offset = 0;
    std::int32_t disp = 0;
};

struct Case {
    const char* what;
    const char* hex;
    Status status;
    std::uint8_t length = 0;
    Flow flow = Flow::next;
    Rel rel = {};
    Rip rip = {};
    Indexed indexed = {};
};

constexpr Status OK = Status::ok;

const Case cases[] = {
    // Immediates sized by 66 and REX.W.
    {"mov eax, imm32", "B8 78 56 34 12", OK, 5},
    {"mov rax, imm64 (REX.W)", "48 B8 88 77 66 55 44 33 22 11", OK, 10},
    {"mov ax, imm16 (66)", "66 B8 34 12", OK, 4},
    {"66 then REX.W: REX.W wins, imm64", "66 48 B8 88 77 66 55 44 33 22 11", OK, 11},
    {"REX.W then 66: the REX is ignored, imm16", "48 66 B8 34 12", OK, 5},
    {"two REX: the last counts (W)", "40 48 B8 88 77 66 55 44 33 22 11", OK, 11},
    {"two REX: the last counts (no W)", "48 40 B8 78 56 34 12", OK, 7},
    {"add rax, imm32 stays 32 bits with REX.W", "48 05 78 56 34 12", OK, 6},
    {"add ax, imm16", "66 05 34 12", OK, 4},
    {"push imm32", "68 78 56 34 12", OK, 5},
    {"push imm16", "66 68 34 12", OK, 4},
    {"push imm8", "6A 7F", OK, 2},
    {"imul r, r/m, imm32", "69 C1 78 56 34 12", OK, 6},
    {"imul r, r/m, imm8", "6B C1 01", OK, 3},
    {"test r/m8, imm8 (F6 /0)", "F6 C1 01", OK, 3},
    {"test r/m8, imm8 (F6 /1)", "F6 C9 01", OK, 3},
    {"not r/m8 has no immediate (F6 /2)", "F6 D1", OK, 2},
    {"test r/m32, imm32 (F7 /0)", "F7 C1 78 56 34 12", OK, 6},
    {"test r/m16, imm16 (66 F7 /0)", "66 F7 C1 34 12", OK, 5},
    {"test r/m64, imm32 (REX.W F7 /0)", "48 F7 C1 78 56 34 12", OK, 7},
    {"neg r/m32 (F7 /3)", "F7 D8", OK, 2},
    {"enter imm16, imm8", "C8 10 00 01", OK, 4},
    {"mov byte [rax], imm8", "C6 00 01", OK, 3},
    {"mov word [rax], imm16", "66 C7 00 34 12", OK, 5},
    {"shl r/m, imm8", "48 C1 E0 04", OK, 4},
    {"bt r/m, imm8 (0F BA /4)", "0F BA E0 05", OK, 4},

    // Absolute addresses: 8 bytes, 4 with 67.
    {"mov al, moffs64", "A0 88 77 66 55 44 33 22 11", OK, 9},
    {"mov eax, moffs32 (67)", "67 A1 78 56 34 12", OK, 6},
    {"mov moffs64, rax", "48 A3 88 77 66 55 44 33 22 11", OK, 10},

    // ModRM, SIB and displacements.
    {"mov r, r", "48 89 C8", OK, 3},
    {"mov r, [rax+disp8]", "48 8B 40 08", OK, 4},
    {"mov r, [rax+disp32]", "48 8B 80 78 56 34 12", OK, 7},
    {"SIB with base rsp", "48 8B 04 24", OK, 4},
    {"SIB base 101 with mod 00: no base, disp32", "8B 04 25 78 56 34 12", OK, 7, Flow::next, {}, {}, {true, 3, 0x12345678}},
    {"SIB base 101 with mod 01: rbp + disp8", "8B 44 25 08", OK, 4},
    {"SIB with mod 10: disp32", "8B 84 24 78 56 34 12", OK, 7},
    {"gs:[disp32] absolute through SIB", "65 48 8B 04 25 30 00 00 00", OK, 9, Flow::next, {}, {}, {true, 5, 0x30}},
    {"lea r, [rip+disp32]", "48 8D 05 10 20 30 40", OK, 7, Flow::next, {}, {true, 3, 0x40302010}},
    {"REX.B does not turn rip-relative into r13", "41 8B 05 F0 FF FF FF", OK, 7, Flow::next, {}, {true, 3, -16}},
    {"rip-relative with 67 (eip)", "67 8B 05 04 00 00 00", OK, 7, Flow::next, {}, {true, 3, 4}},

    // Displacements added to an index or to no base: addresses, or with the
    // image base in a register image-relative ones (MSVC's switch tables).
    {"mov ecx, [rdx+rax*4+disp32] (a switch table)", "8B 8C 82 30 06 8B 00", OK, 7, Flow::next, {}, {}, {true, 3, 0x8B0630}},
    {"movzx eax, byte [rdx+rax+disp32]", "0F B6 84 02 34 06 8B 00", OK, 8, Flow::next, {}, {}, {true, 4, 0x8B0634}},
    {"mov eax, [rax*4+disp32] (no base)", "8B 04 85 00 10 00 00", OK, 7, Flow::next, {}, {}, {true, 3, 0x1000}},
    {"REX.X makes index 100 r12: mov eax, [rax+r12*4+disp32]", "42 8B 84 A0 00 10 00 00", OK, 8, Flow::next, {}, {},
     {true, 4, 0x1000}},
    {"VEX: vmovdqu ymm0, [rdx+rax*4+disp32]", "C5 FE 6F 84 82 00 10 00 00", OK, 9, Flow::next, {}, {}, {true, 5, 0x1000}},
    {"VEX's X makes index 100 r12: vpbroadcastd ymm0, [rax+r12*4+disp32]", "C4 A2 7D 58 84 A0 00 10 00 00", OK, 10,
     Flow::next, {}, {}, {true, 6, 0x1000}},
    {"EVEX: vmovaps zmm0, [rdx+rax*4+disp32]", "62 F1 7C 48 28 84 82 00 10 00 00", OK, 11, Flow::next, {}, {},
     {true, 7, 0x1000}},
    {"EVEX gather: its vector index 100 is zmm4: vgatherdpd zmm2{k3}, [rax+zmm4*1+disp32]",
     "62 F2 FD 4B 92 94 20 00 10 00 00", OK, 11, Flow::next, {}, {}, {true, 7, 0x1000}},
    {"mov eax, [rsp+disp32] is a frame offset", "8B 84 24 00 01 00 00", OK, 7},
    {"mov eax, [rax+disp32] is a field offset", "8B 80 00 10 00 00", OK, 6},
    {"mov eax, [rax+rax*2+disp8] is no 32-bit displacement", "8B 44 40 10", OK, 4},
    {"cmp dword [rip+disp32], imm32", "81 3D 00 01 00 00 78 56 34 12", OK, 10, Flow::next, {}, {true, 2, 0x100}},
    {"mov word [rip+disp32], imm16", "66 C7 05 00 01 00 00 34 12", OK, 9, Flow::next, {}, {true, 3, 0x100}},
    {"movdqa xmm0, [rip+disp32] (mandatory 66)", "66 0F 6F 05 08 00 00 00", OK, 8, Flow::next, {}, {true, 4, 8}},
    {"lea needs memory", "48 8D C0", Status::invalid},

    // Prefixes in any order.
    {"lock 66 add word [rax], imm8", "F0 66 83 00 01", OK, 5},
    {"66 lock add word [rax], imm8", "66 F0 83 00 01", OK, 5},
    {"cs nopw [rax+rax+disp32]", "2E 66 0F 1F 84 00 00 00 00 00", OK, 10, Flow::next, {}, {}, {true, 6, 0}},
    {"66 66 cs nopw", "66 66 2E 0F 1F 84 00 00 00 00 00", OK, 11, Flow::next, {}, {}, {true, 7, 0}},
    {"lock cmpxchg [rdx], ecx", "F0 0F B1 0A", OK, 4},
    {"lock on mov is invalid", "F0 89 00", Status::invalid},
    {"lock with a register destination is invalid", "F0 01 C0", Status::invalid},
    {"rep movsb", "F3 A4", OK, 2},
    {"pause", "F3 90", OK, 2},
    {"fourteen prefixes and an opcode: 15 bytes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", OK, 15},
    {"fifteen prefixes and an opcode: too long", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", Status::too_long},
    {"operands past byte 15: too long", "66 66 66 66 66 66 66 48 B8 88 77 66 55 44 33 22 11", Status::too_long},

    // Flow and relative operands.
    {"jmp rel8", "EB FE", OK, 2, Flow::jump, {1, 1, -2}},
    {"jmp rel32", "E9 00 01 00 00", OK, 5, Flow::jump, {1, 4, 0x100}},
    {"je rel8", "74 05", OK, 2, Flow::cond_jump, {1, 1, 5}},
    {"jne rel32", "0F 85 FA FF FF FF", OK, 6, Flow::cond_jump, {2, 4, -6}},
    {"call rel32", "E8 10 00 00 00", OK, 5, Flow::call, {1, 4, 0x10}},
    {"loop rel8", "E2 F0", OK, 2, Flow::cond_jump, {1, 1, -16}},
    {"jrcxz rel8", "E3 10", OK, 2, Flow::cond_jump, {1, 1, 16}},
    {"jecxz rel8 (67)", "67 E3 10", OK, 3, Flow::cond_jump, {2, 1, 16}},
    {"call [rip+disp32]", "FF 15 02 00 00 00", OK, 6, Flow::indirect_call, {}, {true, 2, 2}},
    {"call r11", "41 FF D3", OK, 3, Flow::indirect_call},
    {"call far [rax]", "FF 18", OK, 2, Flow::indirect_call},
    {"jmp rax", "FF E0", OK, 2, Flow::indirect_jump},
    {"jmp [rip+disp32]", "FF 25 00 00 00 00", OK, 6, Flow::indirect_jump, {}, {true, 2, 0}},
    {"jmp far [rax]", "FF 28", OK, 2, Flow::indirect_jump},
    {"call far with a register is invalid", "FF D8", Status::invalid},
    {"FF /7 is invalid", "FF F8", Status::invalid},
    {"ret", "C3", OK, 1, Flow::ret},
    {"ret imm16", "C2 08 00", OK, 3, Flow::ret},
    {"retf", "CB", OK, 1, Flow::ret},
    {"retf imm16", "CA 08 00", OK, 3, Flow::ret},
    {"iretq", "48 CF", OK, 2, Flow::ret},
    {"int3", "CC", OK, 1, Flow::stop},
    {"int imm8", "CD 29", OK, 2, Flow::stop},
    {"hlt", "F4", OK, 1, Flow::stop},
    {"ud2", "0F 0B", OK, 2, Flow::stop},
    // Intel ignores 66 on near branches in 64-bit mode, AMD shrinks the
    // operand to 16 bits: the length depends on the processor.
    {"66 call rel32 is unsupported", "66 E8 10 00 00 00", Status::unsupported},
    {"66 jmp rel32 is unsupported", "66 E9 10 00 00 00", Status::unsupported},
    {"66 jcc rel32 is unsupported", "66 0F 84 10 00 00 00", Status::unsupported},
    {"66 jmp rel8 is unsupported", "66 EB 10", Status::unsupported},
    {"xbegin is unsupported", "C7 F8 10 00 00 00", Status::unsupported},
    {"xabort imm8", "C6 F8 01", OK, 3},

    // 0F map, three-byte maps, mandatory prefixes.
    {"nop dword [rax+rax+disp8]", "0F 1F 44 00 00", OK, 5},
    {"endbr64", "F3 0F 1E FA", OK, 4},
    {"popcnt r, r/m (F3 0F B8)", "F3 0F B8 C1", OK, 4},
    {"0F B8 without F3 (jmpe) is invalid", "0F B8 C1", Status::invalid},
    {"cvttsd2si rax, xmm0 (F2 REX.W)", "F2 48 0F 2C C0", OK, 5},
    {"movzx eax, byte [rcx]", "0F B6 01", OK, 3},
    {"pshufd xmm0, xmm1, imm8", "66 0F 70 C1 1B", OK, 5},
    {"pshufb xmm0, xmm1 (0F 38)", "66 0F 38 00 C1", OK, 5},
    {"crc32 eax, ecx (F2 0F 38 F1)", "F2 0F 38 F1 C1", OK, 5},
    {"palignr xmm0, xmm1, imm8 (0F 3A)", "66 0F 3A 0F C1 08", OK, 6},
    {"pextrd eax, xmm0, imm8 (0F 3A)", "66 0F 3A 16 C0 01", OK, 6},
    {"roundsd xmm0, [rip+disp32], imm8", "66 0F 3A 0B 05 00 01 00 00 04", OK, 10, Flow::next, {}, {true, 5, 0x100}},
    {"mov rax, cr0", "0F 20 C0", OK, 3},
    {"mov cr: mod is ignored, no displacement", "0F 22 05", OK, 3},
    {"mov r64, cr8 (REX.R)", "44 0F 20 C0", OK, 4},
    {"cr1 does not exist", "0F 20 C8", Status::invalid},
    {"psrldq xmm1, imm8 (66 0F 73 /3)", "66 0F 73 D9 08", OK, 5},
    {"psrldq needs 66", "0F 73 D9 08", Status::invalid},
    {"pmovzxdq needs 66", "0F 38 35 C1", Status::invalid},
    {"bndmov bnd0, [rip+disp32] (66 0F 1A)", "66 0F 1A 05 00 01 00 00", OK, 8, Flow::next, {}, {true, 4, 0x100}},
    {"bnd4: #UD with MPX, a NOP without: unsupported", "66 0F 1A E0", Status::unsupported},
    {"bt with 0F BA /0 is invalid", "0F BA C0 05", Status::invalid},
    {"andps with F3 (no such instruction) is invalid", "F3 0F 54 C1", Status::invalid},
    {"pmovmskb needs a register operand", "66 0F D7 00", Status::invalid},
    {"lddqu xmm0, [rax] (F2 only)", "F2 0F F0 00", OK, 4},
    {"66 then F3: F3 is the mandatory prefix (movdqu)", "66 F3 0F 6F 00", OK, 5},
    {"3DNow! is unsupported", "0F 0F C1 9E", Status::unsupported},
    {"unknown 0F 38 opcode is unsupported", "66 0F 38 FF C1", Status::unsupported},

    // x87.
    {"fldz", "D9 EE", OK, 2},
    {"fstp qword [rsp+8]", "DD 5C 24 08", OK, 4},
    {"fild qword [rip+disp32]", "DF 2D 10 00 00 00", OK, 6, Flow::next, {}, {true, 2, 0x10}},
    {"fxch st1", "D9 C9", OK, 2},
    {"reserved D9 D1 is invalid", "D9 D1", Status::invalid},

    // VEX and EVEX.
    {"vzeroupper", "C5 F8 77", OK, 3},
    {"vmovaps ymm0, ymm1", "C5 FC 28 C1", OK, 4},
    {"vpshufd xmm0, xmm1, imm8", "C5 F9 70 C1 1B", OK, 5},
    {"vbroadcastss xmm0, [rip+disp32] (C4 map 2)", "C4 E2 79 18 05 00 01 00 00", OK, 9, Flow::next, {}, {true, 5, 0x100}},
    {"vpalignr xmm0, xmm0, xmm1, imm8 (C4 map 3)", "C4 E3 79 0F C1 08", OK, 6},
    {"vpaddd ymm0, ymm0, ymm1 (VEX.66)", "C5 FD FE C1", OK, 4},
    {"vpaddd without VEX.66 is invalid", "C5 FC FE C1", Status::invalid},
    {"vmovmskps needs a register operand", "C5 F8 50 00", Status::invalid},
    {"VEX after REX is invalid", "48 C5 F8 77", Status::invalid},
    {"VEX after 66 is invalid", "66 C5 F8 77", Status::invalid},
    {"VEX map 0 is invalid", "C4 E0 79 18 C1", Status::invalid},
    {"vmovaps zmm0, zmm1", "62 F1 7C 48 28 C1", OK, 6},
    {"vmovaps zmm0, [rip+disp32]", "62 F1 7C 48 28 05 40 00 00 00", OK, 10, Flow::next, {}, {true, 6, 0x40}},
    {"vmovaps zmm0, [rax+disp8*64]", "62 F1 7C 48 28 40 01", OK, 7},
    {"vshufi32x4 zmm0, zmm0, zmm1, imm8 (EVEX map 3)", "62 F3 7D 48 43 C1 00", OK, 7},
    {"EVEX with P0 bit 3 set is invalid", "62 F9 7C 48 28 C1", Status::invalid},
    {"vaddph zmm0, zmm0, zmm1 (EVEX map 5)", "62 F5 7C 48 58 C1", OK, 6},
    {"EVEX map 4 is invalid", "62 F4 7C 48 58 C1", Status::invalid},
    {"EVEX with P1 bit 2 clear is invalid", "62 F1 78 48 28 C1", Status::invalid},
    {"XOP is unsupported", "8F E8 78 C0 C1 08", Status::unsupported},
    {"pop [rax] (8F /0, not XOP)", "8F 00", OK, 2},

    // Miscellaneous one-byte rows.
    {"movsxd rax, ecx", "48 63 C1", OK, 3},
    {"xchg ax, ax (66 90)", "66 90", OK, 2},
    {"mov cs, r/m is invalid", "8E C8", Status::invalid},

    // Truncated input.
    {"no bytes at all", "", Status::truncated},
    {"ModRM missing", "48 8B", Status::truncated},
    {"rel32 cut short", "E8 00 00", Status::truncated},
    {"escape alone", "0F", Status::truncated},
    {"VEX cut short", "C4 E2", Status::truncated},
};

std::string describe(const Case& c) { return std::string(c.what) + " [" + c.hex + "]"; }

TEST(Decoder, DecodesEachHandPickedEncodingWithItsLengthAndFields) {
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = parse_hex(c.hex);
        decoder::Instruction insn;
        const Status status = decoder::decode(bytes.data(), bytes.size(), insn);
        ASSERT_EQ(status, c.status) << describe(c) << ": " << decoder::status_name(status);
        if (status != OK) continue;
        EXPECT_EQ(insn.length, c.length) << describe(c);
        EXPECT_EQ(insn.flow, c.flow) << describe(c);
        EXPECT_EQ(insn.rel_offset, c.rel.offset) << describe(c);
        EXPECT_EQ(insn.rel_size, c.rel.size) << describe(c);
        EXPECT_EQ(insn.rel, c.rel.value) << describe(c);
        EXPECT_EQ(insn.rip_relative, c.rip.relative) << describe(c);
        if (c.rip.relative) {
            EXPECT_EQ(insn.disp_offset, c.rip.offset) << describe(c);
            EXPECT_EQ(insn.disp, c.rip.disp) << describe(c);
        }
        EXPECT_EQ(insn.indexed_disp, c.indexed.indexed) << describe(c);
        if (c.indexed.indexed) {
            EXPECT_EQ(insn.disp_offset, c.indexed.offset) << describe(c);
            EXPECT_EQ(insn.disp, c.indexed.disp) << describe(c);
        }
    }
}

TEST(Decoder, AgreesWithZydisOnEveryHandPickedEncodingThatItDecodes) {
    // Guards the expectations above as much as the decoder.
    for (const Case& c : cases) {
        if (c.status != OK) continue;
        const std::vector<std::uint8_t> bytes = parse_hex(c.hex);
        const oracle::Comparison comparison = oracle::compare(bytes.data(), bytes.size());
        EXPECT_TRUE(comparison.verdict == oracle::Verdict::agree || comparison.verdict == oracle::Verdict::known_quirk)
            << describe(c) << ": " << comparison.reason;
    }
}

TEST(Decoder, ReportsTruncatedForEveryShorterPrefixOfAnInstruction) {
    // Also shows that no byte past `available` is read: the buffer is cut.
    for (const Case& c : cases) {
        if (c.status != OK) continue;
        const std::vector<std::uint8_t> bytes = parse_hex(c.hex);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            decoder::Instruction insn;
            EXPECT_EQ(decoder::decode(cut.data(), cut.size(), insn), Status::truncated) << describe(c) << " cut to " << n;
        }
    }
}

TEST(Decoder, RejectsEveryOpcodeThatIsInvalidIn64BitMode) {
    const std::uint8_t invalid[] = {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60,
                                    0x61, 0x82, 0x9A, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA};
    for (std::uint8_t opcode : invalid) {
        const std::uint8_t bytes[] = {opcode, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00};
        decoder::Instruction insn;
        EXPECT_EQ(decoder::decode(bytes, sizeof bytes, insn), Status::invalid) << std::hex << int{opcode};
    }
}

TEST(Decoder, NamesEveryStatus) {
    EXPECT_STREQ(decoder::status_name(Status::ok), "ok");
    EXPECT_STREQ(decoder::status_name(Status::truncated), "truncated");
    EXPECT_STREQ(decoder::status_name(Status::too_long), "too long");
    EXPECT_STREQ(decoder::status_name(Status::invalid), "invalid");
    EXPECT_STREQ(decoder::status_name(Status::unsupported), "unsupported");
}

}  // namespace
