/*
 * Points the pattern scan at the process it runs in. Module bounds become a list of readable
 * regions, which goes with the two callbacks to either the plain search or a detection attempt.
 * The attempt leaves its result in globals declared elsewhere, and log output is skipped while
 * log_file is null.
 */
#include "scan/module_scan.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include "plugin/log_file.h"
#include "scan/detection.h"
#include "scan/multi_scan.h"
#include "scan/region_walk.h"
#include "scan/signatures.h"

bool own_memory_is_executable(void*, std::uint64_t address) {
    return process_memory_is_executable(GetCurrentProcess(), address);
}

bool read_own_memory(void*, std::uint64_t address, std::uint8_t* into, std::size_t size) {
    return read_process_memory(GetCurrentProcess(), address, into, size);
}

MemorySource readable_memory(std::uintptr_t begin, std::uintptr_t end) {
    MemorySource memory = readable_memory_of(GetCurrentProcess(), begin, end);
    // Both callbacks ignore their context and ask for the current process themselves, so a null
    // context is enough.
    memory.read = read_own_memory;
    memory.context = nullptr;
    memory.local = true;
    memory.executable = own_memory_is_executable;
    return memory;
}

MemorySource main_module_memory() {
    HMODULE module = GetModuleHandleA(nullptr);
    if (module == nullptr) return {};
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) return {};
    const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    return readable_memory(base, base + info.SizeOfImage);
}

std::vector<std::uint64_t> find_pattern_in_range(const Pattern& pattern, std::uintptr_t begin, std::uintptr_t end) {
    // The search takes a set of patterns and returns one list for each, so front() is this
    // pattern's list.
    const Pattern patterns[1] = {pattern};
    return find_patterns_simple(patterns, readable_memory(begin, end)).front();
}

std::vector<std::uint64_t> find_pattern(const char* text, const char* name) {
    const Pattern patterns[1] = {parse_pattern(text)};
    std::vector<std::uint64_t> matches = find_patterns_simple(patterns, main_module_memory()).front();
    if (matches.size() == 1 && log_file != nullptr) {
        std::fputs(found_line(text, name, matches.front()).c_str(), log_file);
    }
    return matches;
}

bool scan_signatures() {
    const AttemptOutcome outcome = run_detection_attempt(game_functions, main_module_memory());
    // Overwritten by each attempt, even with None, whereas mhr_extras_found is only ever raised
    // here: a later attempt without the extras leaves it true.
    load_method = outcome.method;
    if (outcome.mhr_extras_found) mhr_extras_found = true;
    if (log_file != nullptr) {
        std::fputs(outcome.log.c_str(), log_file);
        std::fflush(log_file);
    }
    return load_method != LoadMethod::None;
}
