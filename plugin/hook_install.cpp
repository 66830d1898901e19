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
    // The threads could not be held still, or a target's code could not be
    // made writable for the moment: the hooks left off stay queued.
    return status == MH_UNKNOWN || status == MH_ERROR_MEMORY_PROTECT;
}

void install_hooks(const HookingCalls& calls) noexcept {
    bool failed = false;
    const MH_STATUS initialized = calls.initialize();
    if (initialized != MH_OK && initialized != MH_ERROR_ALREADY_INITIALIZED) {
        log_failure("Could not initialise hooking", nullptr, initialized);
        failed = true;
    } else {
        const HookPlanOutcome plan = run_hook_plan(calls);
        MH_STATUS applied = calls.apply_queued();
        for (int tried = 1; applied != MH_OK && tried < apply_tries && apply_may_succeed_later(applied); ++tried) {
            Sleep(apply_retry_pause_ms);
            // Queued again: a hook that is live already stays as it is, one
            // that the failed try left off is switched on with the others.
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
