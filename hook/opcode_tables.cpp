#include "hook/opcode_tables.h"

#include <array>

namespace decoder {
namespace {

// Short names keep one opcode per row readable.
constexpr Operands NONE = Operands::none;
constexpr Operands M = Operands::modrm;
constexpr Operands M_IB = Operands::modrm_ib;
constexpr Operands M_IZ = Operands::modrm_iz;
constexpr Operands IB = Operands::ib;
constexpr Operands IW = Operands::iw;
constexpr Operands IZ = Operands::iz;
constexpr Operands IV = Operands::iv;
constexpr Operands IW_IB = Operands::iw_ib;
constexpr Operands MOFFS = Operands::moffs;
constexpr Operands REL8 = Operands::rel8;
constexpr Operands REL32 = Operands::rel32;
constexpr Operands GRP = Operands::group;
constexpr Operands PFX = Operands::prefix;
constexpr Operands ESC = Operands::escape;
constexpr Operands BAD = Operands::invalid;
constexpr Operands UNS = Operands::unsupported;

constexpr Flow NEXT = Flow::next;
constexpr Flow JMP = Flow::jump;
constexpr Flow JCC = Flow::cond_jump;
constexpr Flow CALL = Flow::call;
constexpr Flow RET = Flow::ret;
constexpr Flow STOP = Flow::stop;

constexpr bool LOCK = true;
constexpr bool NOLK = false;

}  // namespace

const OpcodeRow one_byte_map[256] = {
    /* 0x00 */ {M, NEXT, LOCK, "add r/m8, r8"},
    /* 0x01 */ {M, NEXT, LOCK, "add r/m, r"},
    /* 0x02 */ {M, NEXT, NOLK, "add r8, r/m8"},
    /* 0x03 */ {M, NEXT, NOLK, "add r, r/m"},
    /* 0x04 */ {IB, NEXT, NOLK, "add al, imm8"},
    /* 0x05 */ {IZ, NEXT, NOLK, "add eax, imm32"},
    /* 0x06 */ {BAD, NEXT, NOLK, "push es"},
    /* 0x07 */ {BAD, NEXT, NOLK, "pop es"},
    /* 0x08 */ {M, NEXT, LOCK, "or r/m8, r8"},
    /* 0x09 */ {M, NEXT, LOCK, "or r/m, r"},
    /* 0x0A */ {M, NEXT, NOLK, "or r8, r/m8"},
    /* 0x0B */ {M, NEXT, NOLK, "or r, r/m"},
    /* 0x0C */ {IB, NEXT, NOLK, "or al, imm8"},
    /* 0x0D */ {IZ, NEXT, NOLK, "or eax, imm32"},
    /* 0x0E */ {BAD, NEXT, NOLK, "push cs"},
    /* 0x0F */ {ESC, NEXT, NOLK, "two-byte escape"},
    /* 0x10 */ {M, NEXT, LOCK, "adc r/m8, r8"},
    /* 0x11 */ {M, NEXT, LOCK, "adc r/m, r"},
    /* 0x12 */ {M, NEXT, NOLK, "adc r8, r/m8"},
    /* 0x13 */ {M, NEXT, NOLK, "adc r, r/m"},
    /* 0x14 */ {IB, NEXT, NOLK, "adc al, imm8"},
    /* 0x15 */ {IZ, NEXT, NOLK, "adc eax, imm32"},
    /* 0x16 */ {BAD, NEXT, NOLK, "push ss"},
    /* 0x17 */ {BAD, NEXT, NOLK, "pop ss"},
    /* 0x18 */ {M, NEXT, LOCK, "sbb r/m8, r8"},
    /* 0x19 */ {M, NEXT, LOCK, "sbb r/m, r"},
    /* 0x1A */ {M, NEXT, NOLK, "sbb r8, r/m8"},
    /* 0x1B */ {M, NEXT, NOLK, "sbb r, r/m"},
    /* 0x1C */ {IB, NEXT, NOLK, "sbb al, imm8"},
    /* 0x1D */ {IZ, NEXT, NOLK, "sbb eax, imm32"},
    /* 0x1E */ {BAD, NEXT, NOLK, "push ds"},
    /* 0x1F */ {BAD, NEXT, NOLK, "pop ds"},
    /* 0x20 */ {M, NEXT, LOCK, "and r/m8, r8"},
    /* 0x21 */ {M, NEXT, LOCK, "and r/m, r"},
    /* 0x22 */ {M, NEXT, NOLK, "and r8, r/m8"},
    /* 0x23 */ {M, NEXT, NOLK, "and r, r/m"},
    /* 0x24 */ {IB, NEXT, NOLK, "and al, imm8"},
    /* 0x25 */ {IZ, NEXT, NOLK, "and eax, imm32"},
    /* 0x26 */ {PFX, NEXT, NOLK, "es segment prefix"},
    /* 0x27 */ {BAD, NEXT, NOLK, "daa"},
    /* 0x28 */ {M, NEXT, LOCK, "sub r/m8, r8"},
    /* 0x29 */ {M, NEXT, LOCK, "sub r/m, r"},
    /* 0x2A */ {M, NEXT, NOLK, "sub r8, r/m8"},
    /* 0x2B */ {M, NEXT, NOLK, "sub r, r/m"},
    /* 0x2C */ {IB, NEXT, NOLK, "sub al, imm8"},
    /* 0x2D */ {IZ, NEXT, NOLK, "sub eax, imm32"},
    /* 0x2E */ {PFX, NEXT, NOLK, "cs segment prefix"},
    /* 0x2F */ {BAD, NEXT, NOLK, "das"},
    /* 0x30 */ {M, NEXT, LOCK, "xor r/m8, r8"},
    /* 0x31 */ {M, NEXT, LOCK, "xor r/m, r"},
    /* 0x32 */ {M, NEXT, NOLK, "xor r8, r/m8"},
    /* 0x33 */ {M, NEXT, NOLK, "xor r, r/m"},
    /* 0x34 */ {IB, NEXT, NOLK, "xor al, imm8"},
    /* 0x35 */ {IZ, NEXT, NOLK, "xor eax, imm32"},
    /* 0x36 */ {PFX, NEXT, NOLK, "ss segment prefix"},
    /* 0x37 */ {BAD, NEXT, NOLK, "aaa"},
    /* 0x38 */ {M, NEXT, NOLK, "cmp r/m8, r8"},
    /* 0x39 */ {M, NEXT, NOLK, "cmp r/m, r"},
    /* 0x3A */ {M, NEXT, NOLK, "cmp r8, r/m8"},
    /* 0x3B */ {M, NEXT, NOLK, "cmp r, r/m"},
    /* 0x3C */ {IB, NEXT, NOLK, "cmp al, imm8"},
    /* 0x3D */ {IZ, NEXT, NOLK, "cmp eax, imm32"},
    /* 0x3E */ {PFX, NEXT, NOLK, "ds segment prefix"},
    /* 0x3F */ {BAD, NEXT, NOLK, "aas"},
    /* 0x40 */ {PFX, NEXT, NOLK, "rex"},
    /* 0x41 */ {PFX, NEXT, NOLK, "rex.b"},
    /* 0x42 */ {PFX, NEXT, NOLK, "rex.x"},
    /* 0x43 */ {PFX, NEXT, NOLK, "rex.xb"},
    /* 0x44 */ {PFX, NEXT, NOLK, "rex.r"},
    /* 0x45 */ {PFX, NEXT, NOLK, "rex.rb"},
    /* 0x46 */ {PFX, NEXT, NOLK, "rex.rx"},
    /* 0x47 */ {PFX, NEXT, NOLK, "rex.rxb"},
    /* 0x48 */ {PFX, NEXT, NOLK, "rex.w"},
    /* 0x49 */ {PFX, NEXT, NOLK, "rex.wb"},
    /* 0x4A */ {PFX, NEXT, NOLK, "rex.wx"},
    /* 0x4B */ {PFX, NEXT, NOLK, "rex.wxb"},
    /* 0x4C */ {PFX, NEXT, NOLK, "rex.wr"},
    /* 0x4D */ {PFX, NEXT, NOLK, "rex.wrb"},
    /* 0x4E */ {PFX, NEXT, NOLK, "rex.wrx"},
    /* 0x4F */ {PFX, NEXT, NOLK, "rex.wrxb"},
    /* 0x50 */ {NONE, NEXT, NOLK, "push rax"},
    /* 0x51 */ {NONE, NEXT, NOLK, "push rcx"},
    /* 0x52 */ {NONE, NEXT, NOLK, "push rdx"},
    /* 0x53 */ {NONE, NEXT, NOLK, "push rbx"},
    /* 0x54 */ {NONE, NEXT, NOLK, "push rsp"},
    /* 0x55 */ {NONE, NEXT, NOLK, "push rbp"},
    /* 0x56 */ {NONE, NEXT, NOLK, "push rsi"},
    /* 0x57 */ {NONE, NEXT, NOLK, "push rdi"},
    /* 0x58 */ {NONE, NEXT, NOLK, "pop rax"},
    /* 0x59 */ {NONE, NEXT, NOLK, "pop rcx"},
    /* 0x5A */ {NONE, NEXT, NOLK, "pop rdx"},
    /* 0x5B */ {NONE, NEXT, NOLK, "pop rbx"},
    /* 0x5C */ {NONE, NEXT, NOLK, "pop rsp"},
    /* 0x5D */ {NONE, NEXT, NOLK, "pop rbp"},
    /* 0x5E */ {NONE, NEXT, NOLK, "pop rsi"},
    /* 0x5F */ {NONE, NEXT, NOLK, "pop rdi"},
    /* 0x60 */ {BAD, NEXT, NOLK, "pusha"},
    /* 0x61 */ {BAD, NEXT, NOLK, "popa"},
    /* 0x62 */ {ESC, NEXT, NOLK, "evex (bound in 32-bit mode)"},
    /* 0x63 */ {M, NEXT, NOLK, "movsxd r, r/m32"},
    /* 0x64 */ {PFX, NEXT, NOLK, "fs segment prefix"},
    /* 0x65 */ {PFX, NEXT, NOLK, "gs segment prefix"},
    /* 0x66 */ {PFX, NEXT, NOLK, "operand-size prefix"},
    /* 0x67 */ {PFX, NEXT, NOLK, "address-size prefix"},
    /* 0x68 */ {IZ, NEXT, NOLK, "push imm32"},
    /* 0x69 */ {M_IZ, NEXT, NOLK, "imul r, r/m, imm32"},
    /* 0x6A */ {IB, NEXT, NOLK, "push imm8"},
    /* 0x6B */ {M_IB, NEXT, NOLK, "imul r, r/m, imm8"},
    /* 0x6C */ {NONE, NEXT, NOLK, "insb"},
    /* 0x6D */ {NONE, NEXT, NOLK, "insd"},
    /* 0x6E */ {NONE, NEXT, NOLK, "outsb"},
    /* 0x6F */ {NONE, NEXT, NOLK, "outsd"},
    /* 0x70 */ {REL8, JCC, NOLK, "jo rel8"},
    /* 0x71 */ {REL8, JCC, NOLK, "jno rel8"},
    /* 0x72 */ {REL8, JCC, NOLK, "jb rel8"},
    /* 0x73 */ {REL8, JCC, NOLK, "jae rel8"},
    /* 0x74 */ {REL8, JCC, NOLK, "je rel8"},
    /* 0x75 */ {REL8, JCC, NOLK, "jne rel8"},
    /* 0x76 */ {REL8, JCC, NOLK, "jbe rel8"},
    /* 0x77 */ {REL8, JCC, NOLK, "ja rel8"},
    /* 0x78 */ {REL8, JCC, NOLK, "js rel8"},
    /* 0x79 */ {REL8, JCC, NOLK, "jns rel8"},
    /* 0x7A */ {REL8, JCC, NOLK, "jp rel8"},
    /* 0x7B */ {REL8, JCC, NOLK, "jnp rel8"},
    /* 0x7C */ {REL8, JCC, NOLK, "jl rel8"},
    /* 0x7D */ {REL8, JCC, NOLK, "jge rel8"},
    /* 0x7E */ {REL8, JCC, NOLK, "jle rel8"},
    /* 0x7F */ {REL8, JCC, NOLK, "jg rel8"},
    /* 0x80 */ {M_IB, NEXT, LOCK, "group 1 r/m8, imm8"},
    /* 0x81 */ {M_IZ, NEXT, LOCK, "group 1 r/m, imm32"},
    /* 0x82 */ {BAD, NEXT, NOLK, "group 1 r/m8, imm8 (32-bit mode alias)"},
    /* 0x83 */ {M_IB, NEXT, LOCK, "group 1 r/m, imm8"},
    /* 0x84 */ {M, NEXT, NOLK, "test r/m8, r8"},
    /* 0x85 */ {M, NEXT, NOLK, "test r/m, r"},
    /* 0x86 */ {M, NEXT, LOCK, "xchg r/m8, r8"},
    /* 0x87 */ {M, NEXT, LOCK, "xchg r/m, r"},
    /* 0x88 */ {M, NEXT, NOLK, "mov r/m8, r8"},
    /* 0x89 */ {M, NEXT, NOLK, "mov r/m, r"},
    /* 0x8A */ {M, NEXT, NOLK, "mov r8, r/m8"},
    /* 0x8B */ {M, NEXT, NOLK, "mov r, r/m"},
    /* 0x8C */ {GRP, NEXT, NOLK, "mov r/m, sreg"},
    /* 0x8D */ {GRP, NEXT, NOLK, "lea r, m"},
    /* 0x8E */ {GRP, NEXT, NOLK, "mov sreg, r/m"},
    /* 0x8F */ {GRP, NEXT, NOLK, "group 1a: pop r/m (or xop)"},
    /* 0x90 */ {NONE, NEXT, NOLK, "nop / pause / xchg r8, rax"},
    /* 0x91 */ {NONE, NEXT, NOLK, "xchg rcx, rax"},
    /* 0x92 */ {NONE, NEXT, NOLK, "xchg rdx, rax"},
    /* 0x93 */ {NONE, NEXT, NOLK, "xchg rbx, rax"},
    /* 0x94 */ {NONE, NEXT, NOLK, "xchg rsp, rax"},
    /* 0x95 */ {NONE, NEXT, NOLK, "xchg rbp, rax"},
    /* 0x96 */ {NONE, NEXT, NOLK, "xchg rsi, rax"},
    /* 0x97 */ {NONE, NEXT, NOLK, "xchg rdi, rax"},
    /* 0x98 */ {NONE, NEXT, NOLK, "cbw / cwde / cdqe"},
    /* 0x99 */ {NONE, NEXT, NOLK, "cwd / cdq / cqo"},
    /* 0x9A */ {BAD, NEXT, NOLK, "call far ptr16:32"},
    /* 0x9B */ {NONE, NEXT, NOLK, "fwait"},
    /* 0x9C */ {NONE, NEXT, NOLK, "pushfq"},
    /* 0x9D */ {NONE, NEXT, NOLK, "popfq"},
    /* 0x9E */ {NONE, NEXT, NOLK, "sahf"},
    /* 0x9F */ {NONE, NEXT, NOLK, "lahf"},
    /* 0xA0 */ {MOFFS, NEXT, NOLK, "mov al, moffs8"},
    /* 0xA1 */ {MOFFS, NEXT, NOLK, "mov eax, moffs"},
    /* 0xA2 */ {MOFFS, NEXT, NOLK, "mov moffs8, al"},
    /* 0xA3 */ {MOFFS, NEXT, NOLK, "mov moffs, eax"},
    /* 0xA4 */ {NONE, NEXT, NOLK, "movsb"},
    /* 0xA5 */ {NONE, NEXT, NOLK, "movsd / movsq"},
    /* 0xA6 */ {NONE, NEXT, NOLK, "cmpsb"},
    /* 0xA7 */ {NONE, NEXT, NOLK, "cmpsd / cmpsq"},
    /* 0xA8 */ {IB, NEXT, NOLK, "test al, imm8"},
    /* 0xA9 */ {IZ, NEXT, NOLK, "test eax, imm32"},
    /* 0xAA */ {NONE, NEXT, NOLK, "stosb"},
    /* 0xAB */ {NONE, NEXT, NOLK, "stosd / stosq"},
    /* 0xAC */ {NONE, NEXT, NOLK, "lodsb"},
    /* 0xAD */ {NONE, NEXT, NOLK, "lodsd / lodsq"},
    /* 0xAE */ {NONE, NEXT, NOLK, "scasb"},
    /* 0xAF */ {NONE, NEXT, NOLK, "scasd / scasq"},
    /* 0xB0 */ {IB, NEXT, NOLK, "mov al, imm8"},
    /* 0xB1 */ {IB, NEXT, NOLK, "mov cl, imm8"},
    /* 0xB2 */ {IB, NEXT, NOLK, "mov dl, imm8"},
    /* 0xB3 */ {IB, NEXT, NOLK, "mov bl, imm8"},
    /* 0xB4 */ {IB, NEXT, NOLK, "mov ah, imm8"},
    /* 0xB5 */ {IB, NEXT, NOLK, "mov ch, imm8"},
    /* 0xB6 */ {IB, NEXT, NOLK, "mov dh, imm8"},
    /* 0xB7 */ {IB, NEXT, NOLK, "mov bh, imm8"},
    /* 0xB8 */ {IV, NEXT, NOLK, "mov eax, imm32 / mov rax, imm64"},
    /* 0xB9 */ {IV, NEXT, NOLK, "mov ecx, imm32 / mov rcx, imm64"},
    /* 0xBA */ {IV, NEXT, NOLK, "mov edx, imm32 / mov rdx, imm64"},
    /* 0xBB */ {IV, NEXT, NOLK, "mov ebx, imm32 / mov rbx, imm64"},
    /* 0xBC */ {IV, NEXT, NOLK, "mov esp, imm32 / mov rsp, imm64"},
    /* 0xBD */ {IV, NEXT, NOLK, "mov ebp, imm32 / mov rbp, imm64"},
    /* 0xBE */ {IV, NEXT, NOLK, "mov esi, imm32 / mov rsi, imm64"},
    /* 0xBF */ {IV, NEXT, NOLK, "mov edi, imm32 / mov rdi, imm64"},
    /* 0xC0 */ {M_IB, NEXT, NOLK, "group 2 shift r/m8, imm8"},
    /* 0xC1 */ {M_IB, NEXT, NOLK, "group 2 shift r/m, imm8"},
    /* 0xC2 */ {IW, RET, NOLK, "ret imm16"},
    /* 0xC3 */ {NONE, RET, NOLK, "ret"},
    /* 0xC4 */ {ESC, NEXT, NOLK, "vex 3-byte (les in 32-bit mode)"},
    /* 0xC5 */ {ESC, NEXT, NOLK, "vex 2-byte (lds in 32-bit mode)"},
    /* 0xC6 */ {GRP, NEXT, NOLK, "group 11: mov r/m8, imm8 / xabort imm8"},
    /* 0xC7 */ {GRP, NEXT, NOLK, "group 11: mov r/m, imm32 / xbegin rel32"},
    /* 0xC8 */ {IW_IB, NEXT, NOLK, "enter imm16, imm8"},
    /* 0xC9 */ {NONE, NEXT, NOLK, "leave"},
    /* 0xCA */ {IW, RET, NOLK, "retf imm16"},
    /* 0xCB */ {NONE, RET, NOLK, "retf"},
    /* 0xCC */ {NONE, STOP, NOLK, "int3"},
    /* 0xCD */ {IB, STOP, NOLK, "int imm8"},
    /* 0xCE */ {BAD, NEXT, NOLK, "into"},
    /* 0xCF */ {NONE, RET, NOLK, "iretq"},
    /* 0xD0 */ {M, NEXT, NOLK, "group 2 shift r/m8, 1"},
    /* 0xD1 */ {M, NEXT, NOLK, "group 2 shift r/m, 1"},
    /* 0xD2 */ {M, NEXT, NOLK, "group 2 shift r/m8, cl"},
    /* 0xD3 */ {M, NEXT, NOLK, "group 2 shift r/m, cl"},
    /* 0xD4 */ {BAD, NEXT, NOLK, "aam"},
    /* 0xD5 */ {BAD, NEXT, NOLK, "aad"},
    /* 0xD6 */ {BAD, NEXT, NOLK, "salc"},
    /* 0xD7 */ {NONE, NEXT, NOLK, "xlatb"},
    /* 0xD8 */ {GRP, NEXT, NOLK, "x87 escape d8"},
    /* 0xD9 */ {GRP, NEXT, NOLK, "x87 escape d9"},
    /* 0xDA */ {GRP, NEXT, NOLK, "x87 escape da"},
    /* 0xDB */ {GRP, NEXT, NOLK, "x87 escape db"},
    /* 0xDC */ {GRP, NEXT, NOLK, "x87 escape dc"},
    /* 0xDD */ {GRP, NEXT, NOLK, "x87 escape dd"},
    /* 0xDE */ {GRP, NEXT, NOLK, "x87 escape de"},
    /* 0xDF */ {GRP, NEXT, NOLK, "x87 escape df"},
    /* 0xE0 */ {REL8, JCC, NOLK, "loopne rel8"},
    /* 0xE1 */ {REL8, JCC, NOLK, "loope rel8"},
    /* 0xE2 */ {REL8, JCC, NOLK, "loop rel8"},
    /* 0xE3 */ {REL8, JCC, NOLK, "jrcxz rel8"},
    /* 0xE4 */ {IB, NEXT, NOLK, "in al, imm8"},
    /* 0xE5 */ {IB, NEXT, NOLK, "in eax, imm8"},
    /* 0xE6 */ {IB, NEXT, NOLK, "out imm8, al"},
    /* 0xE7 */ {IB, NEXT, NOLK, "out imm8, eax"},
    /* 0xE8 */ {REL32, CALL, NOLK, "call rel32"},
    /* 0xE9 */ {REL32, JMP, NOLK, "jmp rel32"},
    /* 0xEA */ {BAD, NEXT, NOLK, "jmp far ptr16:32"},
    /* 0xEB */ {REL8, JMP, NOLK, "jmp rel8"},
    /* 0xEC */ {NONE, NEXT, NOLK, "in al, dx"},
    /* 0xED */ {NONE, NEXT, NOLK, "in eax, dx"},
    /* 0xEE */ {NONE, NEXT, NOLK, "out dx, al"},
    /* 0xEF */ {NONE, NEXT, NOLK, "out dx, eax"},
    /* 0xF0 */ {PFX, NEXT, NOLK, "lock prefix"},
    /* 0xF1 */ {NONE, NEXT, NOLK, "int1"},
    /* 0xF2 */ {PFX, NEXT, NOLK, "repne prefix"},
    /* 0xF3 */ {PFX, NEXT, NOLK, "rep prefix"},
    /* 0xF4 */ {NONE, STOP, NOLK, "hlt"},
    /* 0xF5 */ {NONE, NEXT, NOLK, "cmc"},
    /* 0xF6 */ {GRP, NEXT, NOLK, "group 3: test r/m8, imm8 / not / neg / mul / div"},
    /* 0xF7 */ {GRP, NEXT, NOLK, "group 3: test r/m, imm32 / not / neg / mul / div"},
    /* 0xF8 */ {NONE, NEXT, NOLK, "clc"},
    /* 0xF9 */ {NONE, NEXT, NOLK, "stc"},
    /* 0xFA */ {NONE, NEXT, NOLK, "cli"},
    /* 0xFB */ {NONE, NEXT, NOLK, "sti"},
    /* 0xFC */ {NONE, NEXT, NOLK, "cld"},
    /* 0xFD */ {NONE, NEXT, NOLK, "std"},
    /* 0xFE */ {GRP, NEXT, NOLK, "group 4: inc / dec r/m8"},
    /* 0xFF */ {GRP, NEXT, NOLK, "group 5: inc / dec / call / callf / jmp / jmpf / push r/m"},
};

const OpcodeRow two_byte_map[256] = {
    /* 0F 00 */ {GRP, NEXT, NOLK, "group 6: sldt / str / lldt / ltr / verr / verw"},
    /* 0F 01 */ {GRP, NEXT, NOLK, "group 7: sgdt / sidt / lgdt / lidt / smsw / lmsw / invlpg / system"},
    /* 0F 02 */ {M, NEXT, NOLK, "lar r, r/m16"},
    /* 0F 03 */ {M, NEXT, NOLK, "lsl r, r/m16"},
    /* 0F 04 */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 05 */ {NONE, NEXT, NOLK, "syscall"},
    /* 0F 06 */ {NONE, NEXT, NOLK, "clts"},
    /* 0F 07 */ {NONE, STOP, NOLK, "sysret"},
    /* 0F 08 */ {NONE, NEXT, NOLK, "invd"},
    /* 0F 09 */ {NONE, NEXT, NOLK, "wbinvd"},
    /* 0F 0A */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 0B */ {NONE, STOP, NOLK, "ud2"},
    /* 0F 0C */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 0D */ {M, NEXT, NOLK, "prefetch / prefetchw m8"},
    /* 0F 0E */ {UNS, NEXT, NOLK, "femms (3DNow!)"},
    /* 0F 0F */ {UNS, NEXT, NOLK, "3DNow! escape"},
    /* 0F 10 */ {M, NEXT, NOLK, "movups / movupd / movss / movsd"},
    /* 0F 11 */ {M, NEXT, NOLK, "movups / movupd / movss / movsd store"},
    /* 0F 12 */ {M, NEXT, NOLK, "movlps / movhlps / movlpd / movsldup / movddup"},
    /* 0F 13 */ {M, NEXT, NOLK, "movlps / movlpd store"},
    /* 0F 14 */ {M, NEXT, NOLK, "unpcklps / unpcklpd"},
    /* 0F 15 */ {M, NEXT, NOLK, "unpckhps / unpckhpd"},
    /* 0F 16 */ {M, NEXT, NOLK, "movhps / movlhps / movhpd / movshdup"},
    /* 0F 17 */ {M, NEXT, NOLK, "movhps / movhpd store"},
    /* 0F 18 */ {M, NEXT, NOLK, "group 16: prefetchnta / t0 / t1 / t2, hint nop"},
    /* 0F 19 */ {M, NEXT, NOLK, "hint nop r/m"},
    /* 0F 1A */ {GRP, NEXT, NOLK, "hint nop r/m (bndldx / bndmov / bndcl / bndcu)"},
    /* 0F 1B */ {GRP, NEXT, NOLK, "hint nop r/m (bndstx / bndmov / bndmk / bndcn)"},
    /* 0F 1C */ {M, NEXT, NOLK, "hint nop r/m (cldemote)"},
    /* 0F 1D */ {M, NEXT, NOLK, "hint nop r/m"},
    /* 0F 1E */ {M, NEXT, NOLK, "hint nop r/m (endbr64 / rdssp)"},
    /* 0F 1F */ {M, NEXT, NOLK, "nop r/m"},
    /* 0F 20 */ {GRP, NEXT, NOLK, "mov r64, cr"},
    /* 0F 21 */ {GRP, NEXT, NOLK, "mov r64, dr"},
    /* 0F 22 */ {GRP, NEXT, NOLK, "mov cr, r64"},
    /* 0F 23 */ {GRP, NEXT, NOLK, "mov dr, r64"},
    /* 0F 24 */ {BAD, NEXT, NOLK, "mov r32, tr (32-bit mode only)"},
    /* 0F 25 */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 26 */ {BAD, NEXT, NOLK, "mov tr, r32 (32-bit mode only)"},
    /* 0F 27 */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 28 */ {M, NEXT, NOLK, "movaps / movapd"},
    /* 0F 29 */ {M, NEXT, NOLK, "movaps / movapd store"},
    /* 0F 2A */ {M, NEXT, NOLK, "cvtpi2ps / cvtpi2pd / cvtsi2ss / cvtsi2sd"},
    /* 0F 2B */ {M, NEXT, NOLK, "movntps / movntpd"},
    /* 0F 2C */ {M, NEXT, NOLK, "cvttps2pi / cvttpd2pi / cvttss2si / cvttsd2si"},
    /* 0F 2D */ {M, NEXT, NOLK, "cvtps2pi / cvtpd2pi / cvtss2si / cvtsd2si"},
    /* 0F 2E */ {M, NEXT, NOLK, "ucomiss / ucomisd"},
    /* 0F 2F */ {M, NEXT, NOLK, "comiss / comisd"},
    /* 0F 30 */ {NONE, NEXT, NOLK, "wrmsr"},
    /* 0F 31 */ {NONE, NEXT, NOLK, "rdtsc"},
    /* 0F 32 */ {NONE, NEXT, NOLK, "rdmsr"},
    /* 0F 33 */ {NONE, NEXT, NOLK, "rdpmc"},
    /* 0F 34 */ {NONE, NEXT, NOLK, "sysenter"},
    /* 0F 35 */ {NONE, STOP, NOLK, "sysexit"},
    /* 0F 36 */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 37 */ {NONE, NEXT, NOLK, "getsec"},
    /* 0F 38 */ {ESC, NEXT, NOLK, "three-byte escape 0F 38"},
    /* 0F 39 */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 3A */ {ESC, NEXT, NOLK, "three-byte escape 0F 3A"},
    /* 0F 3B */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 3C */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 3D */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 3E */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 3F */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 40 */ {M, NEXT, NOLK, "cmovo r, r/m"},
    /* 0F 41 */ {M, NEXT, NOLK, "cmovno r, r/m"},
    /* 0F 42 */ {M, NEXT, NOLK, "cmovb r, r/m"},
    /* 0F 43 */ {M, NEXT, NOLK, "cmovae r, r/m"},
    /* 0F 44 */ {M, NEXT, NOLK, "cmove r, r/m"},
    /* 0F 45 */ {M, NEXT, NOLK, "cmovne r, r/m"},
    /* 0F 46 */ {M, NEXT, NOLK, "cmovbe r, r/m"},
    /* 0F 47 */ {M, NEXT, NOLK, "cmova r, r/m"},
    /* 0F 48 */ {M, NEXT, NOLK, "cmovs r, r/m"},
    /* 0F 49 */ {M, NEXT, NOLK, "cmovns r, r/m"},
    /* 0F 4A */ {M, NEXT, NOLK, "cmovp r, r/m"},
    /* 0F 4B */ {M, NEXT, NOLK, "cmovnp r, r/m"},
    /* 0F 4C */ {M, NEXT, NOLK, "cmovl r, r/m"},
    /* 0F 4D */ {M, NEXT, NOLK, "cmovge r, r/m"},
    /* 0F 4E */ {M, NEXT, NOLK, "cmovle r, r/m"},
    /* 0F 4F */ {M, NEXT, NOLK, "cmovg r, r/m"},
    /* 0F 50 */ {M, NEXT, NOLK, "movmskps / movmskpd"},
    /* 0F 51 */ {M, NEXT, NOLK, "sqrtps / sqrtpd / sqrtss / sqrtsd"},
    /* 0F 52 */ {M, NEXT, NOLK, "rsqrtps / rsqrtss"},
    /* 0F 53 */ {M, NEXT, NOLK, "rcpps / rcpss"},
    /* 0F 54 */ {M, NEXT, NOLK, "andps / andpd"},
    /* 0F 55 */ {M, NEXT, NOLK, "andnps / andnpd"},
    /* 0F 56 */ {M, NEXT, NOLK, "orps / orpd"},
    /* 0F 57 */ {M, NEXT, NOLK, "xorps / xorpd"},
    /* 0F 58 */ {M, NEXT, NOLK, "addps / addpd / addss / addsd"},
    /* 0F 59 */ {M, NEXT, NOLK, "mulps / mulpd / mulss / mulsd"},
    /* 0F 5A */ {M, NEXT, NOLK, "cvtps2pd / cvtpd2ps / cvtss2sd / cvtsd2ss"},
    /* 0F 5B */ {M, NEXT, NOLK, "cvtdq2ps / cvtps2dq / cvttps2dq"},
    /* 0F 5C */ {M, NEXT, NOLK, "subps / subpd / subss / subsd"},
    /* 0F 5D */ {M, NEXT, NOLK, "minps / minpd / minss / minsd"},
    /* 0F 5E */ {M, NEXT, NOLK, "divps / divpd / divss / divsd"},
    /* 0F 5F */ {M, NEXT, NOLK, "maxps / maxpd / maxss / maxsd"},
    /* 0F 60 */ {M, NEXT, NOLK, "punpcklbw"},
    /* 0F 61 */ {M, NEXT, NOLK, "punpcklwd"},
    /* 0F 62 */ {M, NEXT, NOLK, "punpckldq"},
    /* 0F 63 */ {M, NEXT, NOLK, "packsswb"},
    /* 0F 64 */ {M, NEXT, NOLK, "pcmpgtb"},
    /* 0F 65 */ {M, NEXT, NOLK, "pcmpgtw"},
    /* 0F 66 */ {M, NEXT, NOLK, "pcmpgtd"},
    /* 0F 67 */ {M, NEXT, NOLK, "packuswb"},
    /* 0F 68 */ {M, NEXT, NOLK, "punpckhbw"},
    /* 0F 69 */ {M, NEXT, NOLK, "punpckhwd"},
    /* 0F 6A */ {M, NEXT, NOLK, "punpckhdq"},
    /* 0F 6B */ {M, NEXT, NOLK, "packssdw"},
    /* 0F 6C */ {M, NEXT, NOLK, "punpcklqdq (66)"},
    /* 0F 6D */ {M, NEXT, NOLK, "punpckhqdq (66)"},
    /* 0F 6E */ {M, NEXT, NOLK, "movd / movq mm/xmm, r/m"},
    /* 0F 6F */ {M, NEXT, NOLK, "movq / movdqa / movdqu"},
    /* 0F 70 */ {M_IB, NEXT, NOLK, "pshufw / pshufd / pshufhw / pshuflw"},
    /* 0F 71 */ {GRP, NEXT, NOLK, "group 12: psrlw / psraw / psllw imm8"},
    /* 0F 72 */ {GRP, NEXT, NOLK, "group 13: psrld / psrad / pslld imm8"},
    /* 0F 73 */ {GRP, NEXT, NOLK, "group 14: psrlq / psrldq / psllq / pslldq imm8"},
    /* 0F 74 */ {M, NEXT, NOLK, "pcmpeqb"},
    /* 0F 75 */ {M, NEXT, NOLK, "pcmpeqw"},
    /* 0F 76 */ {M, NEXT, NOLK, "pcmpeqd"},
    /* 0F 77 */ {NONE, NEXT, NOLK, "emms"},
    /* 0F 78 */ {GRP, NEXT, NOLK, "vmread r/m64, r64 (extrq / insertq with 66 / F2)"},
    /* 0F 79 */ {GRP, NEXT, NOLK, "vmwrite r64, r/m64 (extrq / insertq with 66 / F2)"},
    /* 0F 7A */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 7B */ {BAD, NEXT, NOLK, "(undefined)"},
    /* 0F 7C */ {M, NEXT, NOLK, "haddpd / haddps"},
    /* 0F 7D */ {M, NEXT, NOLK, "hsubpd / hsubps"},
    /* 0F 7E */ {M, NEXT, NOLK, "movd / movq r/m, mm/xmm; movq xmm, xmm/m64 (F3)"},
    /* 0F 7F */ {M, NEXT, NOLK, "movq / movdqa / movdqu store"},
    /* 0F 80 */ {REL32, JCC, NOLK, "jo rel32"},
    /* 0F 81 */ {REL32, JCC, NOLK, "jno rel32"},
    /* 0F 82 */ {REL32, JCC, NOLK, "jb rel32"},
    /* 0F 83 */ {REL32, JCC, NOLK, "jae rel32"},
    /* 0F 84 */ {REL32, JCC, NOLK, "je rel32"},
    /* 0F 85 */ {REL32, JCC, NOLK, "jne rel32"},
    /* 0F 86 */ {REL32, JCC, NOLK, "jbe rel32"},
    /* 0F 87 */ {REL32, JCC, NOLK, "ja rel32"},
    /* 0F 88 */ {REL32, JCC, NOLK, "js rel32"},
    /* 0F 89 */ {REL32, JCC, NOLK, "jns rel32"},
    /* 0F 8A */ {REL32, JCC, NOLK, "jp rel32"},
    /* 0F 8B */ {REL32, JCC, NOLK, "jnp rel32"},
    /* 0F 8C */ {REL32, JCC, NOLK, "jl rel32"},
    /* 0F 8D */ {REL32, JCC, NOLK, "jge rel32"},
    /* 0F 8E */ {REL32, JCC, NOLK, "jle rel32"},
    /* 0F 8F */ {REL32, JCC, NOLK, "jg rel32"},
    /* 0F 90 */ {M, NEXT, NOLK, "seto r/m8"},
    /* 0F 91 */ {M, NEXT, NOLK, "setno r/m8"},
    /* 0F 92 */ {M, NEXT, NOLK, "setb r/m8"},
    /* 0F 93 */ {M, NEXT, NOLK, "setae r/m8"},
    /* 0F 94 */ {M, NEXT, NOLK, "sete r/m8"},
    /* 0F 95 */ {M, NEXT, NOLK, "setne r/m8"},
    /* 0F 96 */ {M, NEXT, NOLK, "setbe r/m8"},
    /* 0F 97 */ {M, NEXT, NOLK, "seta r/m8"},
    /* 0F 98 */ {M, NEXT, NOLK, "sets r/m8"},
    /* 0F 99 */ {M, NEXT, NOLK, "setns r/m8"},
    /* 0F 9A */ {M, NEXT, NOLK, "setp r/m8"},
    /* 0F 9B */ {M, NEXT, NOLK, "setnp r/m8"},
    /* 0F 9C */ {M, NEXT, NOLK, "setl r/m8"},
    /* 0F 9D */ {M, NEXT, NOLK, "setge r/m8"},
    /* 0F 9E */ {M, NEXT, NOLK, "setle r/m8"},
    /* 0F 9F */ {M, NEXT, NOLK, "setg r/m8"},
    /* 0F A0 */ {NONE, NEXT, NOLK, "push fs"},
    /* 0F A1 */ {NONE, NEXT, NOLK, "pop fs"},
    /* 0F A2 */ {NONE, NEXT, NOLK, "cpuid"},
    /* 0F A3 */ {M, NEXT, NOLK, "bt r/m, r"},
    /* 0F A4 */ {M_IB, NEXT, NOLK, "shld r/m, r, imm8"},
    /* 0F A5 */ {M, NEXT, NOLK, "shld r/m, r, cl"},
    /* 0F A6 */ {GRP, NEXT, NOLK, "VIA PadLock: montmul / xsha1 / xsha256"},
    /* 0F A7 */ {GRP, NEXT, NOLK, "VIA PadLock: xstore / xcrypt-ecb / cbc / ctr / cfb / ofb"},
    /* 0F A8 */ {NONE, NEXT, NOLK, "push gs"},
    /* 0F A9 */ {NONE, NEXT, NOLK, "pop gs"},
    /* 0F AA */ {NONE, NEXT, NOLK, "rsm"},
    /* 0F AB */ {M, NEXT, LOCK, "bts r/m, r"},
    /* 0F AC */ {M_IB, NEXT, NOLK, "shrd r/m, r, imm8"},
    /* 0F AD */ {M, NEXT, NOLK, "shrd r/m, r, cl"},
    /* 0F AE */ {GRP, NEXT, NOLK, "group 15: fxsave / fxrstor / ldmxcsr / stmxcsr / xsave / fences"},
    /* 0F AF */ {M, NEXT, NOLK, "imul r, r/m"},
    /* 0F B0 */ {M, NEXT, LOCK, "cmpxchg r/m8, r8"},
    /* 0F B1 */ {M, NEXT, LOCK, "cmpxchg r/m, r"},
    /* 0F B2 */ {M, NEXT, NOLK, "lss r, m16:32"},
    /* 0F B3 */ {M, NEXT, LOCK, "btr r/m, r"},
    /* 0F B4 */ {M, NEXT, NOLK, "lfs r, m16:32"},
    /* 0F B5 */ {M, NEXT, NOLK, "lgs r, m16:32"},
    /* 0F B6 */ {M, NEXT, NOLK, "movzx r, r/m8"},
    /* 0F B7 */ {M, NEXT, NOLK, "movzx r, r/m16"},
    /* 0F B8 */ {GRP, NEXT, NOLK, "popcnt r, r/m (F3; jmpe without it)"},
    /* 0F B9 */ {M, STOP, NOLK, "ud1 r, r/m"},
    /* 0F BA */ {GRP, NEXT, NOLK, "group 8: bt / bts / btr / btc r/m, imm8"},
    /* 0F BB */ {M, NEXT, LOCK, "btc r/m, r"},
    /* 0F BC */ {M, NEXT, NOLK, "bsf / tzcnt r, r/m"},
    /* 0F BD */ {M, NEXT, NOLK, "bsr / lzcnt r, r/m"},
    /* 0F BE */ {M, NEXT, NOLK, "movsx r, r/m8"},
    /* 0F BF */ {M, NEXT, NOLK, "movsx r, r/m16"},
    /* 0F C0 */ {M, NEXT, LOCK, "xadd r/m8, r8"},
    /* 0F C1 */ {M, NEXT, LOCK, "xadd r/m, r"},
    /* 0F C2 */ {M_IB, NEXT, NOLK, "cmpps / cmppd / cmpss / cmpsd imm8"},
    /* 0F C3 */ {M, NEXT, NOLK, "movnti m, r"},
    /* 0F C4 */ {M_IB, NEXT, NOLK, "pinsrw mm/xmm, r/m16, imm8"},
    /* 0F C5 */ {M_IB, NEXT, NOLK, "pextrw r, mm/xmm, imm8"},
    /* 0F C6 */ {M_IB, NEXT, NOLK, "shufps / shufpd imm8"},
    /* 0F C7 */ {GRP, NEXT, NOLK, "group 9: cmpxchg8b / cmpxchg16b / rdrand / rdseed / xsaves / vmptrld"},
    /* 0F C8 */ {NONE, NEXT, NOLK, "bswap eax"},
    /* 0F C9 */ {NONE, NEXT, NOLK, "bswap ecx"},
    /* 0F CA */ {NONE, NEXT, NOLK, "bswap edx"},
    /* 0F CB */ {NONE, NEXT, NOLK, "bswap ebx"},
    /* 0F CC */ {NONE, NEXT, NOLK, "bswap esp"},
    /* 0F CD */ {NONE, NEXT, NOLK, "bswap ebp"},
    /* 0F CE */ {NONE, NEXT, NOLK, "bswap esi"},
    /* 0F CF */ {NONE, NEXT, NOLK, "bswap edi"},
    /* 0F D0 */ {M, NEXT, NOLK, "addsubpd / addsubps"},
    /* 0F D1 */ {M, NEXT, NOLK, "psrlw"},
    /* 0F D2 */ {M, NEXT, NOLK, "psrld"},
    /* 0F D3 */ {M, NEXT, NOLK, "psrlq"},
    /* 0F D4 */ {M, NEXT, NOLK, "paddq"},
    /* 0F D5 */ {M, NEXT, NOLK, "pmullw"},
    /* 0F D6 */ {M, NEXT, NOLK, "movq xmm/m64, xmm (66) / movq2dq / movdq2q"},
    /* 0F D7 */ {M, NEXT, NOLK, "pmovmskb r, mm/xmm"},
    /* 0F D8 */ {M, NEXT, NOLK, "psubusb"},
    /* 0F D9 */ {M, NEXT, NOLK, "psubusw"},
    /* 0F DA */ {M, NEXT, NOLK, "pminub"},
    /* 0F DB */ {M, NEXT, NOLK, "pand"},
    /* 0F DC */ {M, NEXT, NOLK, "paddusb"},
    /* 0F DD */ {M, NEXT, NOLK, "paddusw"},
    /* 0F DE */ {M, NEXT, NOLK, "pmaxub"},
    /* 0F DF */ {M, NEXT, NOLK, "pandn"},
    /* 0F E0 */ {M, NEXT, NOLK, "pavgb"},
    /* 0F E1 */ {M, NEXT, NOLK, "psraw"},
    /* 0F E2 */ {M, NEXT, NOLK, "psrad"},
    /* 0F E3 */ {M, NEXT, NOLK, "pavgw"},
    /* 0F E4 */ {M, NEXT, NOLK, "pmulhuw"},
    /* 0F E5 */ {M, NEXT, NOLK, "pmulhw"},
    /* 0F E6 */ {M, NEXT, NOLK, "cvttpd2dq (66) / cvtdq2pd (F3) / cvtpd2dq (F2)"},
    /* 0F E7 */ {M, NEXT, NOLK, "movntq / movntdq"},
    /* 0F E8 */ {M, NEXT, NOLK, "psubsb"},
    /* 0F E9 */ {M, NEXT, NOLK, "psubsw"},
    /* 0F EA */ {M, NEXT, NOLK, "pminsw"},
    /* 0F EB */ {M, NEXT, NOLK, "por"},
    /* 0F EC */ {M, NEXT, NOLK, "paddsb"},
    /* 0F ED */ {M, NEXT, NOLK, "paddsw"},
    /* 0F EE */ {M, NEXT, NOLK, "pmaxsw"},
    /* 0F EF */ {M, NEXT, NOLK, "pxor"},
    /* 0F F0 */ {M, NEXT, NOLK, "lddqu xmm, m128 (F2)"},
    /* 0F F1 */ {M, NEXT, NOLK, "psllw"},
    /* 0F F2 */ {M, NEXT, NOLK, "pslld"},
    /* 0F F3 */ {M, NEXT, NOLK, "psllq"},
    /* 0F F4 */ {M, NEXT, NOLK, "pmuludq"},
    /* 0F F5 */ {M, NEXT, NOLK, "pmaddwd"},
    /* 0F F6 */ {M, NEXT, NOLK, "psadbw"},
    /* 0F F7 */ {M, NEXT, NOLK, "maskmovq / maskmovdqu"},
    /* 0F F8 */ {M, NEXT, NOLK, "psubb"},
    /* 0F F9 */ {M, NEXT, NOLK, "psubw"},
    /* 0F FA */ {M, NEXT, NOLK, "psubd"},
    /* 0F FB */ {M, NEXT, NOLK, "psubq"},
    /* 0F FC */ {M, NEXT, NOLK, "paddb"},
    /* 0F FD */ {M, NEXT, NOLK, "paddw"},
    /* 0F FE */ {M, NEXT, NOLK, "paddd"},
    /* 0F FF */ {M, STOP, NOLK, "ud0 r, r/m"},
};

namespace {

struct SseRow {
    std::uint8_t opcode;
    SseRule rule;
};

constexpr std::uint8_t NP = np;
constexpr std::uint8_t P66 = p66;
constexpr std::uint8_t PF3 = pf3;
constexpr std::uint8_t PF2 = pf2;
constexpr Form REG = Form::register_only;
constexpr Form MEM = Form::memory_only;
constexpr Form ANY = Form::any;

// Rows of the 0F map whose meaning depends on a mandatory prefix, or that
// need a register or a memory operand; opcodes not listed take any.
constexpr SseRow two_byte_sse_rows[] = {
    {0x13, {NP | P66, MEM}},        // movlps / movlpd store
    {0x14, {NP | P66, ANY}},        // unpcklps / unpcklpd
    {0x15, {NP | P66, ANY}},        // unpckhps / unpckhpd
    {0x16, {NP | P66 | PF3, ANY}},  // movhps / movhpd / movshdup
    {0x17, {NP | P66, MEM}},        // movhps / movhpd store
    {0x2B, {any_prefix, MEM}},      // movntps / movntpd
    {0x28, {NP | P66, ANY}},        // movaps / movapd
    {0x29, {NP | P66, ANY}},        // movaps / movapd store
    {0x2E, {NP | P66, ANY}},        // ucomiss / ucomisd
    {0x2F, {NP | P66, ANY}},        // comiss / comisd
    {0x50, {NP | P66, REG}},        // movmskps / movmskpd
    {0x52, {NP | PF3, ANY}},        // rsqrtps / rsqrtss
    {0x53, {NP | PF3, ANY}},        // rcpps / rcpss
    {0x54, {NP | P66, ANY}},        // andps / andpd
    {0x55, {NP | P66, ANY}},        // andnps / andnpd
    {0x56, {NP | P66, ANY}},        // orps / orpd
    {0x57, {NP | P66, ANY}},        // xorps / xorpd
    {0x5B, {NP | P66 | PF3, ANY}},  // cvtdq2ps / cvtps2dq / cvttps2dq
    {0x60, {NP | P66, ANY}},        // punpcklbw
    {0x61, {NP | P66, ANY}},        // punpcklwd
    {0x62, {NP | P66, ANY}},        // punpckldq
    {0x63, {NP | P66, ANY}},        // packsswb
    {0x64, {NP | P66, ANY}},        // pcmpgtb
    {0x65, {NP | P66, ANY}},        // pcmpgtw
    {0x66, {NP | P66, ANY}},        // pcmpgtd
    {0x67, {NP | P66, ANY}},        // packuswb
    {0x68, {NP | P66, ANY}},        // punpckhbw
    {0x69, {NP | P66, ANY}},        // punpckhwd
    {0x6A, {NP | P66, ANY}},        // punpckhdq
    {0x6B, {NP | P66, ANY}},        // packssdw
    {0x6C, {P66, ANY}},             // punpcklqdq
    {0x6D, {P66, ANY}},             // punpckhqdq
    {0x6E, {NP | P66, ANY}},        // movd / movq
    {0x6F, {NP | P66 | PF3, ANY}},  // movq / movdqa / movdqu
    {0x71, {NP | P66, REG}},        // group 12
    {0x72, {NP | P66, REG}},        // group 13
    {0x73, {NP | P66, REG}},        // group 14
    {0x74, {NP | P66, ANY}},        // pcmpeqb
    {0x75, {NP | P66, ANY}},        // pcmpeqw
    {0x76, {NP | P66, ANY}},        // pcmpeqd
    {0x7C, {P66 | PF2, ANY}},       // haddpd / haddps
    {0x7D, {P66 | PF2, ANY}},       // hsubpd / hsubps
    {0x7E, {NP | P66 | PF3, ANY}},  // movd / movq
    {0x7F, {NP | P66 | PF3, ANY}},  // movq / movdqa / movdqu store
    {0xB2, {any_prefix, MEM}},      // lss
    {0xB4, {any_prefix, MEM}},      // lfs
    {0xB5, {any_prefix, MEM}},      // lgs
    {0xC3, {NP, MEM}},              // movnti
    {0xC4, {NP | P66, ANY}},        // pinsrw
    {0xC5, {NP | P66, REG}},        // pextrw
    {0xC6, {NP | P66, ANY}},        // shufps / shufpd
    {0xD0, {P66 | PF2, ANY}},       // addsubpd / addsubps
    {0xD1, {NP | P66, ANY}},        // psrlw
    {0xD2, {NP | P66, ANY}},        // psrld
    {0xD3, {NP | P66, ANY}},        // psrlq
    {0xD4, {NP | P66, ANY}},        // paddq
    {0xD5, {NP | P66, ANY}},        // pmullw
    {0xD6, {P66 | PF3 | PF2, ANY}}, // movq / movq2dq / movdq2q
    {0xD7, {NP | P66, REG}},        // pmovmskb
    {0xD8, {NP | P66, ANY}},        // psubusb
    {0xD9, {NP | P66, ANY}},        // psubusw
    {0xDA, {NP | P66, ANY}},        // pminub
    {0xDB, {NP | P66, ANY}},        // pand
    {0xDC, {NP | P66, ANY}},        // paddusb
    {0xDD, {NP | P66, ANY}},        // paddusw
    {0xDE, {NP | P66, ANY}},        // pmaxub
    {0xDF, {NP | P66, ANY}},        // pandn
    {0xE0, {NP | P66, ANY}},        // pavgb
    {0xE1, {NP | P66, ANY}},        // psraw
    {0xE2, {NP | P66, ANY}},        // psrad
    {0xE3, {NP | P66, ANY}},        // pavgw
    {0xE4, {NP | P66, ANY}},        // pmulhuw
    {0xE5, {NP | P66, ANY}},        // pmulhw
    {0xE6, {P66 | PF3 | PF2, ANY}}, // cvttpd2dq / cvtdq2pd / cvtpd2dq
    {0xE7, {NP | P66, MEM}},        // movntq / movntdq
    {0xE8, {NP | P66, ANY}},        // psubsb
    {0xE9, {NP | P66, ANY}},        // psubsw
    {0xEA, {NP | P66, ANY}},        // pminsw
    {0xEB, {NP | P66, ANY}},        // por
    {0xEC, {NP | P66, ANY}},        // paddsb
    {0xED, {NP | P66, ANY}},        // paddsw
    {0xEE, {NP | P66, ANY}},        // pmaxsw
    {0xEF, {NP | P66, ANY}},        // pxor
    {0xF0, {PF2, MEM}},             // lddqu
    {0xF1, {NP | P66, ANY}},        // psllw
    {0xF2, {NP | P66, ANY}},        // pslld
    {0xF3, {NP | P66, ANY}},        // psllq
    {0xF4, {NP | P66, ANY}},        // pmuludq
    {0xF5, {NP | P66, ANY}},        // pmaddwd
    {0xF6, {NP | P66, ANY}},        // psadbw
    {0xF7, {NP | P66, REG}},        // maskmovq / maskmovdqu
    {0xF8, {NP | P66, ANY}},        // psubb
    {0xF9, {NP | P66, ANY}},        // psubw
    {0xFA, {NP | P66, ANY}},        // psubd
    {0xFB, {NP | P66, ANY}},        // psubq
    {0xFC, {NP | P66, ANY}},        // paddb
    {0xFD, {NP | P66, ANY}},        // paddw
    {0xFE, {NP | P66, ANY}},        // paddd
};

constexpr std::array<SseRule, 256> index_sse_rules() {
    std::array<SseRule, 256> table{};
    for (const SseRow& row : two_byte_sse_rows) table[row.opcode] = row.rule;
    return table;
}

constexpr std::array<SseRule, 256> two_byte_sse_table = index_sse_rules();

struct VexRow {
    std::uint8_t opcode;
    SseRule rule;
    const char* mnemonic;
};

// The VEX-encoded opcodes of map 0F that this decoder knows, with the
// VEX.pp values that select them and the operand form they need.
constexpr VexRow vex_map1_rows[] = {
    {0x10, {any_prefix, ANY}, "vmovups / vmovupd / vmovss / vmovsd"},
    {0x11, {any_prefix, ANY}, "vmovups / vmovupd / vmovss / vmovsd store"},
    {0x12, {any_prefix, ANY}, "vmovlps / vmovhlps / vmovlpd / vmovsldup / vmovddup"},
    {0x13, {NP | P66, MEM}, "vmovlps / vmovlpd store"},
    {0x14, {NP | P66, ANY}, "vunpcklps / vunpcklpd"},
    {0x15, {NP | P66, ANY}, "vunpckhps / vunpckhpd"},
    {0x16, {NP | P66 | PF3, ANY}, "vmovhps / vmovlhps / vmovhpd / vmovshdup"},
    {0x17, {NP | P66, MEM}, "vmovhps / vmovhpd store"},
    {0x28, {NP | P66, ANY}, "vmovaps / vmovapd"},
    {0x29, {NP | P66, ANY}, "vmovaps / vmovapd store"},
    {0x2A, {PF3 | PF2, ANY}, "vcvtsi2ss / vcvtsi2sd"},
    {0x2B, {NP | P66, MEM}, "vmovntps / vmovntpd"},
    {0x2C, {PF3 | PF2, ANY}, "vcvttss2si / vcvttsd2si"},
    {0x2D, {PF3 | PF2, ANY}, "vcvtss2si / vcvtsd2si"},
    {0x2E, {NP | P66, ANY}, "vucomiss / vucomisd"},
    {0x2F, {NP | P66, ANY}, "vcomiss / vcomisd"},
    {0x41, {NP | P66, REG}, "kand"},
    {0x42, {NP | P66, REG}, "kandn"},
    {0x44, {NP | P66, REG}, "knot"},
    {0x45, {NP | P66, REG}, "kor"},
    {0x46, {NP | P66, REG}, "kxnor"},
    {0x47, {NP | P66, REG}, "kxor"},
    {0x4A, {NP | P66, REG}, "kadd"},
    {0x4B, {NP | P66, REG}, "kunpck"},
    {0x50, {NP | P66, REG}, "vmovmskps / vmovmskpd"},
    {0x51, {any_prefix, ANY}, "vsqrtps / vsqrtpd / vsqrtss / vsqrtsd"},
    {0x52, {NP | PF3, ANY}, "vrsqrtps / vrsqrtss"},
    {0x53, {NP | PF3, ANY}, "vrcpps / vrcpss"},
    {0x54, {NP | P66, ANY}, "vandps / vandpd"},
    {0x55, {NP | P66, ANY}, "vandnps / vandnpd"},
    {0x56, {NP | P66, ANY}, "vorps / vorpd"},
    {0x57, {NP | P66, ANY}, "vxorps / vxorpd"},
    {0x58, {any_prefix, ANY}, "vaddps / vaddpd / vaddss / vaddsd"},
    {0x59, {any_prefix, ANY}, "vmulps / vmulpd / vmulss / vmulsd"},
    {0x5A, {any_prefix, ANY}, "vcvtps2pd / vcvtpd2ps / vcvtss2sd / vcvtsd2ss"},
    {0x5B, {NP | P66 | PF3, ANY}, "vcvtdq2ps / vcvtps2dq / vcvttps2dq"},
    {0x5C, {any_prefix, ANY}, "vsubps / vsubpd / vsubss / vsubsd"},
    {0x5D, {any_prefix, ANY}, "vminps / vminpd / vminss / vminsd"},
    {0x5E, {any_prefix, ANY}, "vdivps / vdivpd / vdivss / vdivsd"},
    {0x5F, {any_prefix, ANY}, "vmaxps / vmaxpd / vmaxss / vmaxsd"},
    {0x60, {P66, ANY}, "vpunpcklbw"},
    {0x61, {P66, ANY}, "vpunpcklwd"},
    {0x62, {P66, ANY}, "vpunpckldq"},
    {0x63, {P66, ANY}, "vpacksswb"},
    {0x64, {P66, ANY}, "vpcmpgtb"},
    {0x65, {P66, ANY}, "vpcmpgtw"},
    {0x66, {P66, ANY}, "vpcmpgtd"},
    {0x67, {P66, ANY}, "vpackuswb"},
    {0x68, {P66, ANY}, "vpunpckhbw"},
    {0x69, {P66, ANY}, "vpunpckhwd"},
    {0x6A, {P66, ANY}, "vpunpckhdq"},
    {0x6B, {P66, ANY}, "vpackssdw"},
    {0x6C, {P66, ANY}, "vpunpcklqdq"},
    {0x6D, {P66, ANY}, "vpunpckhqdq"},
    {0x6E, {P66, ANY}, "vmovd / vmovq xmm, r/m"},
    {0x6F, {P66 | PF3, ANY}, "vmovdqa / vmovdqu"},
    {0x70, {P66 | PF3 | PF2, ANY}, "vpshufd / vpshufhw / vpshuflw"},
    {0x71, {P66, REG}, "group 12: vpsrlw / vpsraw / vpsllw imm8"},
    {0x72, {P66, REG}, "group 13: vpsrld / vpsrad / vpslld imm8"},
    {0x73, {P66, REG}, "group 14: vpsrlq / vpsrldq / vpsllq / vpslldq imm8"},
    {0x74, {P66, ANY}, "vpcmpeqb"},
    {0x75, {P66, ANY}, "vpcmpeqw"},
    {0x76, {P66, ANY}, "vpcmpeqd"},
    {0x77, {NP, ANY}, "vzeroupper / vzeroall"},
    {0x7C, {P66 | PF2, ANY}, "vhaddpd / vhaddps"},
    {0x7D, {P66 | PF2, ANY}, "vhsubpd / vhsubps"},
    {0x7E, {P66 | PF3, ANY}, "vmovd / vmovq r/m, xmm; vmovq xmm, xmm/m64"},
    {0x7F, {P66 | PF3, ANY}, "vmovdqa / vmovdqu store"},
    {0x90, {NP | P66, ANY}, "kmov k, k/m"},
    {0x91, {NP | P66, MEM}, "kmov m, k"},
    {0x92, {NP | P66 | PF2, REG}, "kmov k, r"},
    {0x93, {NP | P66 | PF2, REG}, "kmov r, k"},
    {0x98, {NP | P66, REG}, "kortest"},
    {0x99, {NP | P66, REG}, "ktest"},
    {0xAE, {NP, MEM}, "vldmxcsr / vstmxcsr"},
    {0xC2, {any_prefix, ANY}, "vcmpps / vcmppd / vcmpss / vcmpsd imm8"},
    {0xC4, {P66, ANY}, "vpinsrw imm8"},
    {0xC5, {P66, REG}, "vpextrw imm8"},
    {0xC6, {NP | P66, ANY}, "vshufps / vshufpd imm8"},
    {0xD0, {P66 | PF2, ANY}, "vaddsubpd / vaddsubps"},
    {0xD1, {P66, ANY}, "vpsrlw"},
    {0xD2, {P66, ANY}, "vpsrld"},
    {0xD3, {P66, ANY}, "vpsrlq"},
    {0xD4, {P66, ANY}, "vpaddq"},
    {0xD5, {P66, ANY}, "vpmullw"},
    {0xD6, {P66, ANY}, "vmovq xmm/m64, xmm"},
    {0xD7, {P66, REG}, "vpmovmskb"},
    {0xD8, {P66, ANY}, "vpsubusb"},
    {0xD9, {P66, ANY}, "vpsubusw"},
    {0xDA, {P66, ANY}, "vpminub"},
    {0xDB, {P66, ANY}, "vpand"},
    {0xDC, {P66, ANY}, "vpaddusb"},
    {0xDD, {P66, ANY}, "vpaddusw"},
    {0xDE, {P66, ANY}, "vpmaxub"},
    {0xDF, {P66, ANY}, "vpandn"},
    {0xE0, {P66, ANY}, "vpavgb"},
    {0xE1, {P66, ANY}, "vpsraw"},
    {0xE2, {P66, ANY}, "vpsrad"},
    {0xE3, {P66, ANY}, "vpavgw"},
    {0xE4, {P66, ANY}, "vpmulhuw"},
    {0xE5, {P66, ANY}, "vpmulhw"},
    {0xE6, {P66 | PF3 | PF2, ANY}, "vcvttpd2dq / vcvtdq2pd / vcvtpd2dq"},
    {0xE7, {P66, MEM}, "vmovntdq"},
    {0xE8, {P66, ANY}, "vpsubsb"},
    {0xE9, {P66, ANY}, "vpsubsw"},
    {0xEA, {P66, ANY}, "vpminsw"},
    {0xEB, {P66, ANY}, "vpor"},
    {0xEC, {P66, ANY}, "vpaddsb"},
    {0xED, {P66, ANY}, "vpaddsw"},
    {0xEE, {P66, ANY}, "vpmaxsw"},
    {0xEF, {P66, ANY}, "vpxor"},
    {0xF0, {PF2, MEM}, "vlddqu"},
    {0xF1, {P66, ANY}, "vpsllw"},
    {0xF2, {P66, ANY}, "vpslld"},
    {0xF3, {P66, ANY}, "vpsllq"},
    {0xF4, {P66, ANY}, "vpmuludq"},
    {0xF5, {P66, ANY}, "vpmaddwd"},
    {0xF6, {P66, ANY}, "vpsadbw"},
    {0xF7, {P66, REG}, "vmaskmovdqu"},
    {0xF8, {P66, ANY}, "vpsubb"},
    {0xF9, {P66, ANY}, "vpsubw"},
    {0xFA, {P66, ANY}, "vpsubd"},
    {0xFB, {P66, ANY}, "vpsubq"},
    {0xFC, {P66, ANY}, "vpaddb"},
    {0xFD, {P66, ANY}, "vpaddw"},
    {0xFE, {P66, ANY}, "vpaddd"},
};

constexpr std::array<const VexRow*, 256> index_vex_rows() {
    std::array<const VexRow*, 256> table{};
    for (const VexRow& row : vex_map1_rows) table[row.opcode] = &row;
    return table;
}

constexpr std::array<const VexRow*, 256> vex_map1_table = index_vex_rows();

struct Known {
    std::uint8_t opcode;
    std::uint8_t prefixes;  // the mandatory prefixes that select it
    const char* mnemonic;
};

// Legacy-encoded (non-VEX) opcodes of map 0F 38: each takes ModRM, no immediate.
constexpr Known map_0f38_known[] = {
    {0x00, NP | P66, "pshufb"},
    {0x01, NP | P66, "phaddw"},
    {0x02, NP | P66, "phaddd"},
    {0x03, NP | P66, "phaddsw"},
    {0x04, NP | P66, "pmaddubsw"},
    {0x05, NP | P66, "phsubw"},
    {0x06, NP | P66, "phsubd"},
    {0x07, NP | P66, "phsubsw"},
    {0x08, NP | P66, "psignb"},
    {0x09, NP | P66, "psignw"},
    {0x0A, NP | P66, "psignd"},
    {0x0B, NP | P66, "pmulhrsw"},
    {0x10, P66, "pblendvb xmm, xmm/m128, <xmm0>"},
    {0x14, P66, "blendvps xmm, xmm/m128, <xmm0>"},
    {0x15, P66, "blendvpd xmm, xmm/m128, <xmm0>"},
    {0x17, P66, "ptest"},
    {0x1C, NP | P66, "pabsb"},
    {0x1D, NP | P66, "pabsw"},
    {0x1E, NP | P66, "pabsd"},
    {0x20, P66, "pmovsxbw"},
    {0x21, P66, "pmovsxbd"},
    {0x22, P66, "pmovsxbq"},
    {0x23, P66, "pmovsxwd"},
    {0x24, P66, "pmovsxwq"},
    {0x25, P66, "pmovsxdq"},
    {0x28, P66, "pmuldq"},
    {0x29, P66, "pcmpeqq"},
    {0x2A, P66, "movntdqa"},
    {0x2B, P66, "packusdw"},
    {0x30, P66, "pmovzxbw"},
    {0x31, P66, "pmovzxbd"},
    {0x32, P66, "pmovzxbq"},
    {0x33, P66, "pmovzxwd"},
    {0x34, P66, "pmovzxwq"},
    {0x35, P66, "pmovzxdq"},
    {0x37, P66, "pcmpgtq"},
    {0x38, P66, "pminsb"},
    {0x39, P66, "pminsd"},
    {0x3A, P66, "pminuw"},
    {0x3B, P66, "pminud"},
    {0x3C, P66, "pmaxsb"},
    {0x3D, P66, "pmaxsd"},
    {0x3E, P66, "pmaxuw"},
    {0x3F, P66, "pmaxud"},
    {0x40, P66, "pmulld"},
    {0x41, P66, "phminposuw"},
    {0x80, P66, "invept"},
    {0x81, P66, "invvpid"},
    {0x82, P66, "invpcid"},
    {0xC8, NP, "sha1nexte"},
    {0xC9, NP, "sha1msg1"},
    {0xCA, NP, "sha1msg2"},
    {0xCB, NP, "sha256rnds2 xmm, xmm/m128, <xmm0>"},
    {0xCC, NP, "sha256msg1"},
    {0xCD, NP, "sha256msg2"},
    {0xCF, P66, "gf2p8mulb"},
    {0xDB, P66, "aesimc"},
    {0xDC, P66, "aesenc"},
    {0xDD, P66, "aesenclast"},
    {0xDE, P66, "aesdec"},
    {0xDF, P66, "aesdeclast"},
    {0xF0, NP | P66 | PF2, "movbe r, m / crc32 r, r/m8 (F2)"},
    {0xF1, NP | P66 | PF2, "movbe m, r / crc32 r, r/m (F2)"},
    {0xF6, P66 | PF3, "adcx (66) / adox (F3)"},
};

// Legacy-encoded opcodes of map 0F 3A: each takes ModRM and an 8-bit immediate.
constexpr Known map_0f3a_known[] = {
    {0x08, P66, "roundps"},
    {0x09, P66, "roundpd"},
    {0x0A, P66, "roundss"},
    {0x0B, P66, "roundsd"},
    {0x0C, P66, "blendps"},
    {0x0D, P66, "blendpd"},
    {0x0E, P66, "pblendw"},
    {0x0F, NP | P66, "palignr"},
    {0x14, P66, "pextrb"},
    {0x15, P66, "pextrw r/m16, xmm, imm8"},
    {0x16, P66, "pextrd / pextrq"},
    {0x17, P66, "extractps"},
    {0x20, P66, "pinsrb"},
    {0x21, P66, "insertps"},
    {0x22, P66, "pinsrd / pinsrq"},
    {0x40, P66, "dpps"},
    {0x41, P66, "dppd"},
    {0x42, P66, "mpsadbw"},
    {0x44, P66, "pclmulqdq"},
    {0x60, P66, "pcmpestrm"},
    {0x61, P66, "pcmpestri"},
    {0x62, P66, "pcmpistrm"},
    {0x63, P66, "pcmpistri"},
    {0xCC, NP, "sha1rnds4"},
    {0xCE, P66, "gf2p8affineqb"},
    {0xCF, P66, "gf2p8affineinvqb"},
    {0xDF, P66, "aeskeygenassist"},
};

template <std::size_t N>
constexpr std::array<const Known*, 256> index_by_opcode(const Known (&known)[N]) {
    std::array<const Known*, 256> table{};
    for (const Known& k : known) table[k.opcode] = &k;
    return table;
}

constexpr std::array<const Known*, 256> map_0f38_table = index_by_opcode(map_0f38_known);
constexpr std::array<const Known*, 256> map_0f3a_table = index_by_opcode(map_0f3a_known);

const char* mnemonic_of(const Known* k) { return k != nullptr ? k->mnemonic : nullptr; }

}  // namespace

SseRule two_byte_sse_rule(std::uint8_t opcode) { return two_byte_sse_table[opcode]; }

const SseRule* vex_map1_rule(std::uint8_t opcode) {
    const VexRow* row = vex_map1_table[opcode];
    return row != nullptr ? &row->rule : nullptr;
}

const char* vex_map1_mnemonic(std::uint8_t opcode) {
    const VexRow* row = vex_map1_table[opcode];
    return row != nullptr ? row->mnemonic : nullptr;
}

const char* map_0f38_mnemonic(std::uint8_t opcode) { return mnemonic_of(map_0f38_table[opcode]); }

const char* map_0f3a_mnemonic(std::uint8_t opcode) { return mnemonic_of(map_0f3a_table[opcode]); }

std::uint8_t three_byte_prefixes(std::uint8_t map, std::uint8_t opcode) {
    const Known* k = map == 2 ? map_0f38_table[opcode] : map_0f3a_table[opcode];
    return k != nullptr ? k->prefixes : 0;
}

const char* opcode_mnemonic(std::uint8_t map, std::uint8_t opcode) {
    const char* name = nullptr;
    switch (map) {
    case 0: name = one_byte_map[opcode].mnemonic; break;
    case 1: name = two_byte_map[opcode].mnemonic; break;
    case 2: name = map_0f38_mnemonic(opcode); break;
    case 3: name = map_0f3a_mnemonic(opcode); break;
    default: break;
    }
    return name != nullptr ? name : "(unknown)";
}

}  // namespace decoder
