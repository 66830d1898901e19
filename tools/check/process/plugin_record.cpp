/*
 * Scans the plugin module's memory in steps of eight bytes for the marker that opens a hook
 * record, then copies out the entries whose addresses and lengths hold up. Blocks of another
 * version or layout are passed over, and the first one that fits ends the search. When none fits,
 * the flags gathered on the way choose the clause put in problem.
 */
#include "process/plugin_record.h"

#include <algorithm>
#include <cstring>

#include "plugin/hook_record.h"

namespace {

// The plugin's data is small; a region larger than this does not hold its
// record (and is not read, so that a module of that name costs little).
constexpr std::uint64_t largest_region = 4u << 20;
// The least a hook writes: a jmp rel32.
constexpr std::uint32_t least_kept = 5;

// Takes the region's bytes from its data pointer when it has one, else through the source's read
// callback; false when there is no callback or it fails. The caller's buffer is resized to fit and
// reused from region to region.
bool read_region(const MemorySource& memory, const ScanRegion& region, std::vector<std::uint8_t>& bytes) {
    bytes.resize(static_cast<std::size_t>(region.size));
    if (region.data != nullptr) {
        std::memcpy(bytes.data(), region.data, bytes.size());
        return true;
    }
    return memory.read != nullptr && memory.read(memory.context, region.address, bytes.data(), bytes.size());
}

}  // namespace

PluginRecord read_plugin_record(const MemorySource& plugin, std::uint64_t plugin_begin, std::uint64_t plugin_end,
                                std::uint64_t main_begin, std::uint64_t main_end) {
    PluginRecord result;
    bool any_read = false;
    bool other_version = false;
    std::uint32_t version_seen = 0;
    std::vector<std::uint8_t> bytes;
    for (const ScanRegion& region : plugin.regions) {
        if (region.address < plugin_begin || region.address >= plugin_end) continue;
        if (region.size < sizeof(HookRecord) || region.size > largest_region) continue;
        if (!read_region(plugin, region, bytes)) continue;
        any_read = true;
        // The block is 8-byte aligned, as its first field is.
        for (std::size_t at = (8 - region.address % 8) % 8; at + sizeof(HookRecord) <= bytes.size(); at += 8) {
            // Offsets count from the region's start, so a region that begins 3 past a multiple of
            // 8 is first tested at offset 5.
            if (std::memcmp(bytes.data() + at, hook_record_marker.bytes, sizeof hook_record_marker.bytes) != 0) continue;
            HookRecord record;
            // Copied out, not read in place, because an offset such as 5 in the buffer need not be
            // aligned for the struct.
            std::memcpy(&record, bytes.data() + at, sizeof record);
            if (record.version != hook_record_version) {
                // A block of another version does not end the search: a fitting one further on
                // still wins, and this is reported only if none does.
                other_version = true;
                version_seen = record.version;
                continue;
            }
            // The sizes must agree before an entry is read, and the bound on count keeps the loop
            // below within the record's capacity.
            if (record.entry_size != sizeof(HookRecordEntry) || record.capacity != hook_record_capacity ||
                record.count > hook_record_capacity) {
                continue;
            }
            for (std::uint32_t i = 0; i < record.count; ++i) {
                const HookRecordEntry& entry = record.entries[i];
                // A name with no terminator inside its field drops the entry, so the copy of the
                // name cannot run past it.
                const char* end_of_name = static_cast<const char*>(std::memchr(entry.name, 0, sizeof entry.name));
                if (end_of_name == nullptr || entry.kept < least_kept || entry.kept > hook_record_bytes) continue;
                // The length is compared by subtraction, after target is known to lie below
                // main_end, so nothing can wrap. A target 3 bytes before main_end with 5 bytes
                // kept is dropped.
                if (entry.target < main_begin || entry.target >= main_end || main_end - entry.target < entry.kept) continue;
                if (entry.detour < plugin_begin || entry.detour >= plugin_end) continue;
                RecordedHook hook;
                hook.name.assign(entry.name, end_of_name);
                hook.target = entry.target;
                hook.detour = entry.detour;
                hook.original.assign(entry.original, entry.original + entry.kept);
                result.hooks.push_back(std::move(hook));
            }
            // A fitting record leaves problem empty even when none of its entries was taken.
            return result;
        }
    }
    const std::string name = plugin_module_name;
    if (!any_read) {
        result.problem = "the memory of " + name + " cannot be read (the game or its anti-cheat refuses it)";
    } else if (other_version) {
        result.problem = name + " keeps its record of its hooks in version " + std::to_string(version_seen) +
                         ", which this check does not read (use the check of the plugin's release)";
    } else {
        result.problem = name + " holds no record of its hooks (a release older than this check)";
    }
    return result;
}
