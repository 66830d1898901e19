/* Entry code of the stand-in game's functions. Each entry begins with the
   machine code that the plugin's signatures describe (or, in the plain form,
   with code doing the same work that matches no signature), keeps the
   arguments where the caller put them and calls the C++ implementation in
   game.cpp, which does the real work. The wildcard bytes of the signatures
   are the displacements of these entries' own calls and leas.

   Requirements that the entry code puts on callers:
   - loadFile: the object is at least 0xB0 bytes; the entry writes a vtable
     pointer at 0 and zeroes 0x98..0xAF after the implementation returns.
   - CheckFileInPak (3A, 3C forms): the object is readable at 0xA8.
   - _CloseHandle: the object holds a handle (or 0) at 0x50.
   - reqPlayer: the second argument is readable at 0x50.
   - loadFile_step2: the object is writable at 8. */
#include "variant.h"

    .intel_syntax noprefix
    .text

/* PathToHash(path, a2, a3, a4) -> hash. Its first 13 bytes are emitted as
   data so that the scrambled form can hold them XORed with a key. */
.macro PATHTOHASH_ENTRY name, key
    .globl \name
    .p2align 6  /* the scrambled bytes never straddle a page */
\name:
    /* rex push rbp; push rbx; push r14; lea rbp, [rsp-0xF40] */
    .byte 0x40 ^ \key, 0x55 ^ \key, 0x53 ^ \key, 0x41 ^ \key, 0x56 ^ \key
    .byte 0x48 ^ \key, 0x8D ^ \key, 0xAC ^ \key, 0x24 ^ \key
    .byte 0xC0 ^ \key, 0xF0 ^ \key, 0xFF ^ \key, 0xFF ^ \key
    sub rsp, 0x20
    call standin_PathToHash_impl
    add rsp, 0x20
    pop r14
    pop rbx
    pop rbp
    ret
.endm

.macro PATHTOHASH_PLAIN name
    .globl \name
    .p2align 6
\name:
    push rbp
    push rbx
    push r14
    lea rbp, [rsp-0xF40]
    sub rsp, 0x20
    call standin_PathToHash_impl
    add rsp, 0x20
    pop r14
    pop rbx
    pop rbp
    ret
.endm

/* LookForPathInPAK(a1, path, a3, a4) -> -1 or an index. */
.macro LOOKFORPATHINPAK_ENTRY name, signature
    .globl \name
    .p2align 4
\name:
  .if \signature
    rex push rbp
  .else
    push rbp
  .endif
    push r12
    push r13
    push r15
    lea rbp, [rsp-0xF38]
    sub rsp, 0x28
    call standin_LookForPathInPAK_impl
    add rsp, 0x28
    pop r15
    pop r13
    pop r12
    pop rbp
    ret
.endm

/* CheckFileInPak(object, hash) -> -1 or an index, in one of its forms. */
.macro CHECKFILEINPAK_ENTRY name, form
    .globl \name
    .p2align 4
\name:
  .if \form == FORM_3A
    mov [rsp+0x20], rbp
    push r14
    sub rsp, 0x20
    cmp qword ptr [rcx+0xA8], 0
    call standin_CheckFileInPak_impl
    add rsp, 0x20
    pop r14
    mov rbp, [rsp+0x20]
    ret
  .elseif \form == FORM_3B
    mov [rsp+0x20], rbp
    push r14
    sub rsp, 0x20
    {load} xor r8d, r8d
    call standin_CheckFileInPak_impl
    add rsp, 0x20
    pop r14
    mov rbp, [rsp+0x20]
    ret
  .elseif \form == FORM_3C
    push r14
    push r15
    sub rsp, 0x28
    cmp qword ptr [rcx+0xA8], 0
    call standin_CheckFileInPak_impl
    add rsp, 0x28
    pop r15
    pop r14
    ret
  .else
    push r14
    sub rsp, 0x20
    call standin_CheckFileInPak_impl
    add rsp, 0x20
    pop r14
    ret
  .endif
.endm

/* loadFile(object, path, value) -> object. */
.macro LOADFILE_ENTRY name, signature
    .globl \name
    .p2align 4
\name:
  .if \signature
    rex push rbx
  .else
    push rbx
  .endif
    sub rsp, 0x20
    {load} mov rbx, rcx
    call standin_loadFile_impl
    lea rax, [rip+standin_file_vtable]
    mov [rbx], rax
    {load} xor eax, eax
    mov [rbx+0x98], rax
    mov [rbx+0xA0], rax
    mov [rbx+0xA8], rax
    {load} mov rax, rbx
    add rsp, 0x20
    pop rbx
    ret
.endm

/* _CloseHandle(object): closes the handle at object+0x50 and clears it. */
.macro CLOSEHANDLE_ENTRY name, signature
    .globl \name
    .p2align 4
\name:
  .if \signature
    rex push rbx
  .else
    push rbx
  .endif
    sub rsp, 0x20
    {load} mov rbx, rcx
    call standin_CloseHandle_impl
    mov rcx, [rbx+0x50]
    test rcx, rcx
    je 1f
    call qword ptr [rip+__imp_CloseHandle]
    mov qword ptr [rbx+0x50], 0
1:
    add rsp, 0x20
    pop rbx
    ret
.endm

/* reqPlayer(a1, a2, request) -> the implementation's result. The call that
   ends the signature goes to a peek at a2's field 0x50; the implementation
   then gets the three arguments as they came. */
.macro REQPLAYER_ENTRY name, signature
    .globl \name
    .p2align 4
\name:
  .if \signature
    {load} mov r11, rsp
  .else
    {store} mov r11, rsp
  .endif
    mov [r11+8], rbx
    push rbp
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    sub rsp, 0x50
    mov rax, [rdx+0x50]
    {load} mov rsi, r8
    {load} mov r15, rdx
    mov [rsp+0x40], rax
    {load} mov rdx, rax
    mov byte ptr [r11+0x18], 0
    lea r8, [r11+0x18]
    {load} mov rbx, rcx
    call standin_reqPlayer_peek
    mov rcx, rbx
    mov rdx, r15
    mov r8, rsi
    call standin_reqPlayer_impl
    add rsp, 0x50
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbp
    mov rbx, [rsp+8]
    ret
.endm

/* loadFile_step2(object, path, value): stores value at object+8. */
.macro LOADFILE_STEP2_ENTRY name, signature
    .globl \name
    .p2align 4
\name:
  .if \signature
    mov [rsp+8], rbx
  .else
    {disp32} mov [rsp+8], rbx
  .endif
    mov [rsp+0x10], rbp
    mov [rsp+0x18], rsi
    push rdi
    sub rsp, 0x20
    {load} mov rsi, rcx
    mov [rcx+8], r8d
    call standin_loadFile_step2_impl
    add rsp, 0x20
    pop rdi
    mov rbx, [rsp+8]
    mov rbp, [rsp+0x10]
    mov rsi, [rsp+0x18]
    ret
.endm

#if STANDIN_FORM_PATHTOHASH == FORM_SIGNATURE
    PATHTOHASH_ENTRY standin_PathToHash, 0
#elif STANDIN_FORM_PATHTOHASH == FORM_SCRAMBLED
    PATHTOHASH_ENTRY standin_PathToHash, STANDIN_SCRAMBLE_KEY
#else
    PATHTOHASH_PLAIN standin_PathToHash
#endif

    LOOKFORPATHINPAK_ENTRY standin_LookForPathInPAK, (STANDIN_FORM_LOOKFORPATHINPAK == FORM_SIGNATURE)

    CHECKFILEINPAK_ENTRY standin_CheckFileInPak, STANDIN_FORM_CHECKFILEINPAK
#if STANDIN_CHECKFILEINPAK_DECOYS >= 1
    CHECKFILEINPAK_ENTRY standin_CheckFileInPak_decoy1, STANDIN_FORM_CHECKFILEINPAK_DECOY
#endif
#if STANDIN_CHECKFILEINPAK_DECOYS >= 2
    CHECKFILEINPAK_ENTRY standin_CheckFileInPak_decoy2, STANDIN_FORM_CHECKFILEINPAK_DECOY
#endif

    LOADFILE_ENTRY standin_loadFile, (STANDIN_FORM_LOADFILE == FORM_SIGNATURE)
    CLOSEHANDLE_ENTRY standin__CloseHandle, (STANDIN_FORM_CLOSEHANDLE == FORM_SIGNATURE)

    REQPLAYER_ENTRY standin_reqPlayer, (STANDIN_FORM_REQPLAYER == FORM_SIGNATURE)
#if STANDIN_REQPLAYER_TWIN
    REQPLAYER_ENTRY standin_reqPlayer_twin, (STANDIN_FORM_REQPLAYER == FORM_SIGNATURE)
#endif

/* loadFile_step2 in a section of its own that can be run but not read
   (PAGE_EXECUTE): the plugin searches it through its safe read. */
#if STANDIN_STEP2_EXECUTE_ONLY
    .section .xonly,"xy"
#endif
    LOADFILE_STEP2_ENTRY standin_loadFile_step2, (STANDIN_FORM_LOADFILE_STEP2 == FORM_SIGNATURE)
#if STANDIN_STEP2_EXECUTE_ONLY
    .text
#endif

/* reqPlayer's signature in read-only data, where it can be found but not
   hooked; the game itself calls the entry in .text. */
#if STANDIN_REQPLAYER_IN_DATA
    .section .rdata,"dr"
    REQPLAYER_ENTRY standin_reqPlayer_data, 1
    .text
#endif

/* Another library's detour (game/foreign_hook.cpp places its jump over an
   entry's start before the plugin loads): counts the call and goes on to that
   library's trampoline, which runs the entry's moved instructions. Leaves
   every argument register as it came. */
    .text
    .globl standin_foreign_detour
    .p2align 4
standin_foreign_detour:
    lock inc qword ptr [rip+standin_foreign_calls]
    jmp qword ptr [rip+standin_foreign_trampoline]

    .data
    .globl standin_foreign_calls
    .globl standin_foreign_trampoline
    .p2align 3
standin_foreign_calls:
    .quad 0
standin_foreign_trampoline:
    .quad 0

/* What loadFile stores in the object's first field: a table the game
   recognises as "a loaded file". */
    .section .rdata,"dr"
    .globl standin_file_vtable
    .p2align 4
standin_file_vtable:
    .quad 0, 0, 0, 0
