#include "plugin/hook_install.h"

#include <cstdio>
#include <string>

#include "plugin/log_file.h"
#include "plugin/pacing.h"

namespace {

// What became of one row across the tries.
enum class RowState { to_create, created, live, given_up };

struct Progress {
    HookPlanOutcome plan;
    RowState states[hook_plan_size] = {};
    MH_STATUS row_logged[hook_plan_size] = {};
    MH_STATUS initialize_logged = MH_OK;
    MH_STATUS apply_logged = MH_OK;
    std::string apply_detail_logged;
    bool initialized = false;
    bool wrote = false;
    int failed_applies = 0;  // tries in a row whose apply failed
};

// Writes the failure line unless the same status was the last one written
// for it. what, name and status as install_hooks gives them.
void log_failure(Progress& progress, MH_STATUS& logged, const char* what, const char* name, MH_STATUS status) {
    if (status == logged) return;
    logged = status;
    if (log_file == nullptr) return;
    if (name != nullptr) {
        std::fprintf(log_file, "%s %s: %s\r\n", what, name, MH_StatusToString(status));
    } else {
        std::fprintf(log_file, "%s: %s\r\n", what, MH_StatusToString(status));
    }
    progress.wrote = true;
}

// Writes the apply's failure line, with the library's reason when it gives
// one, unless the same line was the last one written for it.
void log_apply_failure(Progress& progress, MH_STATUS status, const std::string& detail) {
    if (status == progress.apply_logged && detail == progress.apply_detail_logged) return;
    progress.apply_logged = status;
    progress.apply_detail_logged = detail;
    if (log_file == nullptr) return;
    if (detail.empty()) {
        std::fprintf(log_file, "Could not apply hooks: %s\r\n", MH_StatusToString(status));
    } else {
        std::fprintf(log_file, "Could not apply hooks: %s (%s)\r\n", MH_StatusToString(status), detail.c_str());
    }
    progress.wrote = true;
}

// One try of whatever is still to do. True while something is left that a
// later try may do.
bool try_once(Progress& progress, const HookingCalls& calls, int attempt) {
    if (!progress.initialized) {
        const MH_STATUS status = calls.initialize();
        if (status != MH_OK && status != MH_ERROR_ALREADY_INITIALIZED) {
            log_failure(progress, progress.initialize_logged, "Could not initialise hooking", nullptr, status);
            return initialize_may_succeed_later(status);
        }
        progress.initialized = true;
    }
    bool more = false;
    bool to_apply = false;
    for (std::size_t i = 0; i < progress.plan.count; ++i) {
        HookRowOutcome& row = progress.plan.rows[i];
        RowState& state = progress.states[i];
        if (state == RowState::created) {
            // Queued again, for an engine that forgets the queue of a failed
            // apply: a hook left off goes on now.
            calls.queue_enable_hook(row.target);
        } else if (state == RowState::to_create) {
            row.status = hook_row(row, calls);
            if (row.status == MH_OK) {
                state = RowState::created;
            } else {
                log_failure(progress, progress.row_logged[i], "Could not hook", row.row->name, row.status);
                if (create_may_succeed_later(row.status)) more = true;
                else state = RowState::given_up;
            }
        }
        if (state == RowState::created) to_apply = true;
    }
    if (!to_apply) return more;

    const MH_STATUS applied = calls.apply_queued();
    const bool again = applied != MH_OK && apply_may_succeed_later(applied);
    std::string went_live;
    for (std::size_t i = 0; i < progress.plan.count; ++i) {
        if (progress.states[i] != RowState::created) continue;
        if (applied == MH_OK) {
            progress.states[i] = RowState::live;
            went_live += went_live.empty() ? "" : ", ";
            went_live += progress.plan.rows[i].row->name;
        } else if (!again) {
            // Which of them went live the engine does not say: none is tried again.
            progress.states[i] = RowState::given_up;
        }
    }
    progress.failed_applies = applied == MH_OK ? 0 : progress.failed_applies + 1;
    if (applied != MH_OK) {
        log_apply_failure(progress, applied, calls.apply_detail != nullptr ? calls.apply_detail() : std::string());
    } else if (attempt > 1 && log_file != nullptr) {
        std::fprintf(log_file, "Hooks live at try %d: %s\r\n", attempt, went_live.c_str());
        progress.wrote = true;
    }
    return more || again;
}

void pause_on_monotonic_clock(std::chrono::steady_clock::duration pause) { sleep_on_monotonic_clock(pause); }

}  // namespace

std::chrono::steady_clock::duration pause_before_next_try(std::chrono::steady_clock::duration last_try,
                                                          int failed_applies) {
    const std::chrono::steady_clock::duration pace = pause_after_attempt(last_try);
    if (failed_applies <= 0) return pace;
    std::chrono::steady_clock::duration doubled = std::chrono::seconds(1);
    for (int i = 1; i < failed_applies && doubled < longest_hooking_pause; ++i) doubled *= 2;
    if (doubled > longest_hooking_pause) doubled = longest_hooking_pause;
    return doubled > pace ? doubled : pace;
}

bool initialize_may_succeed_later(MH_STATUS status) { return status == MH_ERROR_MEMORY_ALLOC; }

bool create_may_succeed_later(MH_STATUS status) { return status == MH_ERROR_MEMORY_ALLOC; }

bool apply_may_succeed_later(MH_STATUS status) { return status == MH_UNKNOWN || status == MH_ERROR_MEMORY_ALLOC; }

void install_hooks(const HookingCalls& calls, HookingPause pause) noexcept {
    using clock = std::chrono::steady_clock;
    if (pause == nullptr) pause = pause_on_monotonic_clock;
    try {
        Progress progress;
        progress.plan = rows_to_hook();
        for (int attempt = 1;; ++attempt) {
            const clock::time_point start = clock::now();
            const bool more = try_once(progress, calls, attempt);
            if (progress.wrote) std::fflush(log_file);
            progress.wrote = false;
            if (!more) return;
            pause(pause_before_next_try(clock::now() - start, progress.failed_applies));
        }
    } catch (...) {
        // No memory for a line's text: the hooks made so far stay as they are.
    }
}
