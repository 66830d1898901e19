#include "game/records.h"

#include <array>

namespace {

constexpr std::size_t function_count = static_cast<std::size_t>(GameFunction::count);

// A pointer: a thread_local with a destructor is destroyed after its storage
// is freed with this toolchain. A thread's records are made at its first
// call and kept to the end of the process.
thread_local CallRecord* last_calls = nullptr;
std::array<std::atomic<std::uint64_t>, function_count> counts{};

}  // namespace

CallRecord& last_call(GameFunction function) {
    if (last_calls == nullptr) last_calls = new CallRecord[function_count]{};
    return last_calls[static_cast<std::size_t>(function)];
}

std::uint64_t call_count(GameFunction function) {
    return counts[static_cast<std::size_t>(function)].load();
}

CallRecord& begin_call(GameFunction function, const std::uint64_t (&args)[4], const wchar_t* path) {
    counts[static_cast<std::size_t>(function)].fetch_add(1);
    CallRecord& record = last_call(function);
    record = CallRecord{};
    for (int i = 0; i < 4; ++i) record.args[i] = args[i];
    record.path_present = path != nullptr;
    if (path != nullptr) {
        std::size_t length = 0;
        while (path[length] != L'\0' && length < record_path_capacity) {
            record.path_units[length] = path[length];
            ++length;
        }
        record.path_length = length;
        record.path_cut = path[length] != L'\0';
    }
    return record;
}

const char* source_name(FileSource source) {
    switch (source) {
        case FileSource::pak: return "PAK";
        case FileSource::loose: return "loose";
        case FileSource::missing: return "missing";
        case FileSource::none: break;
    }
    return "none";
}
