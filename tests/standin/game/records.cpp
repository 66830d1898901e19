#include "game/records.h"

#include <array>

namespace {

constexpr std::size_t function_count = static_cast<std::size_t>(GameFunction::count);

thread_local std::array<CallRecord, function_count> last_calls;
std::array<std::atomic<std::uint64_t>, function_count> counts{};

}  // namespace

CallRecord& last_call(GameFunction function) { return last_calls[static_cast<std::size_t>(function)]; }

std::uint64_t call_count(GameFunction function) {
    return counts[static_cast<std::size_t>(function)].load();
}

CallRecord& begin_call(GameFunction function, const std::uint64_t (&args)[4], const wchar_t* path) {
    counts[static_cast<std::size_t>(function)].fetch_add(1);
    CallRecord& record = last_call(function);
    record = CallRecord{};
    for (int i = 0; i < 4; ++i) record.args[i] = args[i];
    record.path_present = path != nullptr;
    if (path != nullptr) record.path = path;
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
