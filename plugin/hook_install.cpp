#include "plugin/hook_install.h"

#include <windows.h>

#include <cstdio>

#include "plugin/log_file.h"

namespace {

void log_failure(const char* what, const char* name, MH_STATUS status) {
    if (log_file == nullptr) return;
    if (name != nullptr) {
        std::fprintf(log_file, "%s %s: %s\r\n", what, name, MH_StatusToString(status));
    } else {
        std::fprintf(log_file, "%s: %s\r\n", what, MH_StatusToString(status));
    }
}

}  // namespace

bool apply_may_succeed_later(MH_STATUS status) {
    // The other threads could not be held still, or the freeze found no
    // memory: nothing was written and every hook stays queued. A code page
    // that cannot be made writable, or a target changed by someone else,
    // fails the same way again.
    return status == MH_UNKNOWN || status == MH_ERROR_MEMORY_ALLOC;
}

bool initialize_may_succeed_later(MH_STATUS status) {
    // The engine could not have its memory or its thread for the moment.
    return status == MH_ERROR_MEMORY_ALLOC;
}

void install_hooks(const HookingCalls& calls) noexcept {
    bool failed = false;
    MH_STATUS initialized = calls.initialize();
    for (int tried = 1; tried < hooking_tries && initialize_may_succeed_later(initialized); ++tried) {
        Sleep(retry_pause_ms);
        initialized = calls.initialize();
    }
    if (initialized != MH_OK && initialized != MH_ERROR_ALREADY_INITIALIZED) {
        log_failure("Could not initialise hooking", nullptr, initialized);
        failed = true;
    } else {
        const HookPlanOutcome plan = run_hook_plan(calls);
        MH_STATUS applied = calls.apply_queued();
        for (int tried = 1; tried < hooking_tries && apply_may_succeed_later(applied); ++tried) {
            Sleep(retry_pause_ms);
            // Queued again, for an engine that forgets the queue of a failed
            // try: a live hook stays as it is, one left off goes on now.
            for (std::size_t i = 0; i < plan.count; ++i) {
                if (plan.rows[i].status == MH_OK) calls.queue_enable_hook(plan.rows[i].target);
            }
            applied = calls.apply_queued();
        }
        for (std::size_t i = 0; i < plan.count; ++i) {
            if (plan.rows[i].status == MH_OK) continue;
            log_failure("Could not hook", plan.rows[i].row->name, plan.rows[i].status);
            failed = true;
        }
        if (applied != MH_OK) {
            log_failure("Could not apply hooks", nullptr, applied);
            failed = true;
        }
    }
    if (failed && log_file != nullptr) std::fflush(log_file);
}
