# Target shapes for the hooking engine's tests: small functions, each taking
# two 64-bit integers (rcx, rdx) and returning one (rax), whose first bytes are
# the kind of code a hook has to move.
    .intel_syntax noprefix
    .text

    .macro FN name
    .globl \name
    .p2align 4
\name:
    .endm

# Functions whose bytes must be exactly these get them as .byte, because the
# assembler would pick other encodings for the same instructions.

FN plain_prologue
    push rbx
    mov rbx, rcx
    lea rax, [rbx+rdx*2]
    pop rbx
    ret

FN rip_lea
    lea rax, [rip+shape_data]
    mov rax, [rax]
    add rax, rcx
    ret

FN rip_mov
    mov rax, [rip+shape_data]
    add rax, rdx
    ret

# cmp with an immediate after the displacement: the displacement counts from
# the end of the whole instruction.
FN rip_cmp
    cmp dword ptr [rip+shape_small], 7
    jne 1f
    lea rax, [rcx+rdx]
    ret
1:  mov rax, -1
    ret

FN call_at_entry
    call helper_forty
    add rax, rcx
    ret

FN helper_forty
    mov eax, 40
    ret

# A short jmp ends the moved bytes; its destination lies beyond them.
FN jmp_short_moved
    lea rax, [rcx+1]
    jmp 1f
    int3
1:  add rax, rdx
    ret

FN jmp_near_moved
    lea rax, [rcx+1]
    jmp 1f
    .fill 200, 1, 0xCC
1:  add rax, rdx
    ret

# A loop back to the very first byte, inside the moved bytes: the trampoline
# keeps looping in its own copy.
FN loop_to_entry
    dec ecx
    jnz loop_to_entry
    lea rax, [rdx+3]
    ret

# An import-thunk shape: the whole patch is one indirect jmp through memory.
FN thunk_jmp
    jmp [rip+thunk_slot]

FN thunk_destination
    lea rax, [rcx+rdx*8]
    ret

# The six signature prologues of the stand-in game.
FN sig_path_to_hash
    .byte 0x40, 0x55, 0x53, 0x41, 0x56, 0x48, 0x8d, 0xac, 0x24, 0xc0, 0xf0, 0xff, 0xff
    lea rax, [rcx+rdx]
    pop r14
    pop rbx
    pop rbp
    ret

FN sig_look_for_path
    .byte 0x40, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x57, 0x48, 0x8D, 0xAC, 0x24, 0xC8, 0xF0, 0xFF, 0xFF
    lea rax, [rcx+rdx*2]
    pop r15
    pop r13
    pop r12
    pop rbp
    ret

FN sig_check_file_a
    .byte 0x48, 0x89, 0x6C, 0x24, 0x20, 0x41, 0x56, 0x48, 0x83, 0xEC, 0x20
    mov rax, rcx
    sub rax, rdx
    add rsp, 0x20
    pop r14
    mov rbp, [rsp+0x20]
    ret

FN sig_check_file_c
    .byte 0x41, 0x56, 0x41, 0x57, 0x48, 0x83, 0xEC, 0x28
    mov rax, rdx
    sub rax, rcx
    add rsp, 0x28
    pop r15
    pop r14
    ret

FN sig_load_file
    .byte 0x40, 0x53, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x8B, 0xD9
    call helper_forty
    add rax, rbx
    add rsp, 0x20
    pop rbx
    ret

FN sig_req_player
    .byte 0x4C, 0x8B, 0xDC, 0x49, 0x89, 0x5B, 0x08, 0x55, 0x56, 0x57
    lea rax, [rcx+rdx*4]
    pop rdi
    pop rsi
    pop rbp
    mov rbx, [rsp+8]
    ret

FN sig_load_file_step2
    .byte 0x48, 0x89, 0x5C, 0x24, 0x08, 0x48, 0x89, 0x6C, 0x24, 0x10
    mov rax, rcx
    xor rax, rdx
    mov rbx, [rsp+8]
    ret

# jcc, short and near, for all sixteen conditions: 1 when the condition holds
# after cmp rcx, rdx, else 0.
    .macro JCC cc
FN jcc_short_\cc
    cmp rcx, rdx
    j\cc 1f
    xor eax, eax
    ret
1:  mov eax, 1
    ret
FN jcc_near_\cc
    cmp rcx, rdx
    j\cc 1f
    xor eax, eax
    ret
    .fill 200, 1, 0xCC
1:  mov eax, 1
    ret
    .endm
    .irp cc, o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g
    JCC \cc
    .endr

# A function shorter than the patch, followed by the padding a compiler
# aligns the next function with: the patch may take the padding.
FN short_before_padding
    mov rax, rcx
    ret
    .byte 0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00

# Refused shapes. The two short ones are followed by code, not padding.
FN single_ret
    ret
code_after_single_ret:
    mov rax, rdx
    ret

FN shorter_than_patch
    xor eax, eax
    ret
code_after_shorter_than_patch:
    mov rax, rdx
    ret

FN jmp_before_patch_covered
    jmp 1f
    int3
1:  mov rax, rcx
    ret

FN jrcxz_in_moved_bytes
    jrcxz 1f
    mov rax, rcx
1:  ret

# Branches into the patched bytes from outside them; found through the
# function's exception-table extent.
    .globl loop_into_prologue
    .p2align 4
    .seh_proc loop_into_prologue
loop_into_prologue:
    .seh_endprologue
    xor eax, eax
1:  add rax, rdx
    dec rcx
    jnz 1b
    ret
    .seh_endproc

    .globl far_branch_into_prologue
    .p2align 4
    .seh_proc far_branch_into_prologue
far_branch_into_prologue:
    .seh_endprologue
    xor eax, eax
1:  add rax, rdx
    mov r8, rcx
    .fill 300, 1, 0x90
    dec rcx
    jnz 1b
    ret
    .seh_endproc

# The same loop, but back to the first byte: a hook there is sound.
    .globl loop_to_entry_with_extent
    .p2align 4
    .seh_proc loop_to_entry_with_extent
loop_to_entry_with_extent:
    .seh_endprologue
    dec rcx
    lea rdx, [rdx+2]
    .fill 300, 1, 0x90
    jnz loop_to_entry_with_extent
    mov rax, rdx
    ret
    .seh_endproc

# A call that is not the last moved instruction: a thread inside its callee
# would return into the middle of the new jump.
FN call_then_add
    call rcx
    add rax, 5
    ret

# A leaf without an exception-table entry whose loop leads back into the
# bytes the patch takes (to the third byte).
FN leaf_loop_into_patch
    xor eax, eax
1:  add rax, rdx
    dec ecx
    jnz 1b
    ret

# sub rsp, 40; call rcx: both move, and the call is the last of them. The
# callee gets (rcx, rdx) unchanged.
    .macro ALLOC_THEN_CALL name
    .globl \name
    .p2align 4
    .seh_proc \name
\name:
    sub rsp, 40
    .seh_stackalloc 40
    .seh_endprologue
    call rcx
    add rsp, 40
    ret
    .seh_endproc
    .endm
    ALLOC_THEN_CALL alloc_then_call_parked
    ALLOC_THEN_CALL alloc_then_call_walked

# Pairs for overlapping hooks: the second instruction starts at +1.
    .irp name, overlap_later, overlap_earlier, changed_target, unwritable_neighbour, behind_unholdable
FN \name
    push rbx
    mov rbx, rcx
    lea rax, [rbx+rdx*2]
    pop rbx
    ret
    .endr

# Called in a tight loop by several threads while its hook goes live.
FN busy_target
    push rbx
    mov rbx, rcx
    lea rax, [rbx+rdx]
    pop rbx
    ret

# A thread is parked at parked_target+2 with eax = 10; it must come out with
# (10 + 5) * 3.
FN parked_target
    mov eax, ecx
    add eax, 5
    imul eax, eax, 3
    ret

# Where the parked thread returns to: back on its own stack (parked_saved_rsp)
# it hands rax to parked_done, which ends the thread.
FN parked_landing
    mov rcx, rax
    mov rsp, [rip+parked_saved_rsp]
    and rsp, -16
    sub rsp, 32
    call parked_done
    int3

    .data
    .p2align 3
    .globl shape_data
shape_data:
    .quad 1000
shape_small:
    .long 7
    .p2align 3
thunk_slot:
    .quad thunk_destination
