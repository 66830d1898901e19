#pragma once
// The target shapes of shapes.S: each takes two integers and returns one.
#include <atomic>
#include <cstdint>

using ShapeFn = std::int64_t (*)(std::int64_t, std::int64_t);

extern "C" {
std::int64_t plain_prologue(std::int64_t, std::int64_t);
std::int64_t rip_lea(std::int64_t, std::int64_t);
std::int64_t rip_mov(std::int64_t, std::int64_t);
std::int64_t rip_cmp(std::int64_t, std::int64_t);
std::int64_t call_at_entry(std::int64_t, std::int64_t);
std::int64_t jmp_short_moved(std::int64_t, std::int64_t);
std::int64_t jmp_near_moved(std::int64_t, std::int64_t);
std::int64_t loop_to_entry(std::int64_t, std::int64_t);
std::int64_t loop_to_entry_with_extent(std::int64_t, std::int64_t);
std::int64_t thunk_jmp(std::int64_t, std::int64_t);
std::int64_t short_before_padding(std::int64_t, std::int64_t);
std::int64_t sig_path_to_hash(std::int64_t, std::int64_t);
std::int64_t sig_look_for_path(std::int64_t, std::int64_t);
std::int64_t sig_check_file_a(std::int64_t, std::int64_t);
std::int64_t sig_check_file_c(std::int64_t, std::int64_t);
std::int64_t sig_load_file(std::int64_t, std::int64_t);
std::int64_t sig_req_player(std::int64_t, std::int64_t);
std::int64_t sig_load_file_step2(std::int64_t, std::int64_t);

#define BRAMBLECLOCK_JCC(cc)                                  \
    std::int64_t jcc_short_##cc(std::int64_t, std::int64_t); \
    std::int64_t jcc_near_##cc(std::int64_t, std::int64_t);
BRAMBLECLOCK_JCC(o)
BRAMBLECLOCK_JCC(no)
BRAMBLECLOCK_JCC(b)
BRAMBLECLOCK_JCC(ae)
BRAMBLECLOCK_JCC(e)
BRAMBLECLOCK_JCC(ne)
BRAMBLECLOCK_JCC(be)
BRAMBLECLOCK_JCC(a)
BRAMBLECLOCK_JCC(s)
BRAMBLECLOCK_JCC(ns)
BRAMBLECLOCK_JCC(p)
BRAMBLECLOCK_JCC(np)
BRAMBLECLOCK_JCC(l)
BRAMBLECLOCK_JCC(ge)
BRAMBLECLOCK_JCC(le)
BRAMBLECLOCK_JCC(g)
#undef BRAMBLECLOCK_JCC

std::int64_t single_ret(std::int64_t, std::int64_t);
std::int64_t shorter_than_patch(std::int64_t, std::int64_t);
std::int64_t jmp_before_patch_covered(std::int64_t, std::int64_t);
std::int64_t jrcxz_in_moved_bytes(std::int64_t, std::int64_t);
std::int64_t loop_into_prologue(std::int64_t, std::int64_t);
std::int64_t far_branch_into_prologue(std::int64_t, std::int64_t);

std::int64_t call_then_add(std::int64_t, std::int64_t);
std::int64_t leaf_loop_into_patch(std::int64_t, std::int64_t);
// Call the function in their first argument with both arguments.
std::int64_t alloc_then_call_parked(std::int64_t, std::int64_t);
std::int64_t alloc_then_call_walked(std::int64_t, std::int64_t);
// push rbx; mov rbx, rcx; lea rax, [rbx+rdx*2]; pop rbx; ret
std::int64_t overlap_later(std::int64_t, std::int64_t);
std::int64_t overlap_earlier(std::int64_t, std::int64_t);
std::int64_t changed_target(std::int64_t, std::int64_t);
std::int64_t unwritable_neighbour(std::int64_t, std::int64_t);
std::int64_t behind_unholdable(std::int64_t, std::int64_t);

std::int64_t busy_target(std::int64_t, std::int64_t);
std::int64_t parked_target(std::int64_t, std::int64_t);
void parked_landing();
// The parked thread's own stack pointer, which parked_landing goes back to.
extern std::uint64_t parked_saved_rsp;
// Called by parked_landing with the parked thread's result (kept in
// parked_result); ends the thread.
void parked_done(std::int64_t result);
}
// The result the parked thread came out with; -1 until it has.
extern std::atomic<std::int64_t> parked_result;
