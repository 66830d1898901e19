// The hooks of a running game undone in the check's copy of its main module,
// on small images of the test's own: another library's where its trampoline
// proves the bytes and nowhere else, Brambleclock's own exactly from its
// record (also over or under another library's hook), the record trusted
// only when whole, and the trampolines' jumps back found wherever they lie.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin/hook_record.h"
#include "process/hook_undo.h"
#include "process/plugin_record.h"
#include "process/trampoline_proof.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t base = 0x140000000;
constexpr std::uint64_t module_size = 0x3000;
constexpr std::uint64_t function = base + 0x1000;   // the hooked function
constexpr std::uint64_t neighbour = base + 0x1020;  // the function after it
constexpr std::uint64_t plugin_begin = 0x180000000;
constexpr std::uint64_t plugin_end = 0x180100000;
constexpr std::uint64_t plugin_detour = plugin_begin + 0x1230;
constexpr std::uint64_t relay = 0x13FFF0000;           // a relay near the module, leading to the plugin
constexpr std::uint64_t library_detour = 0x1C0001000;  // another library's code
constexpr std::uint64_t trampoline = 0x13FFE0000;
constexpr std::uint64_t second_trampoline = 0x13FFE1000;
constexpr std::uint64_t data_outside = 0x1D0000000;    // memory that cannot run

// push rbx; sub rsp, 20h; mov rbx, rcx; call rel32; add rsp, 20h; pop rbx; ret
const Bytes load_file = {0x40, 0x53, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x8B, 0xD9, 0xE8, 0x10, 0x20,
                         0x00, 0x00, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3};
// mov rax, [rip+100h]; ret: its first instruction is bound to its address.
const Bytes reads_global = {0x48, 0x8B, 0x05, 0x00, 0x01, 0x00, 0x00, 0xC3};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes u64(std::uint64_t value) {
    Bytes b(8);
    std::memcpy(b.data(), &value, 8);
    return b;
}

Bytes jmp_rel32(std::uint64_t from, std::uint64_t to) {
    Bytes b = {0xE9, 0, 0, 0, 0};
    const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(to - (from + 5)));
    std::memcpy(b.data() + 1, &rel, 4);
    return b;
}

Bytes jmp_absolute(std::uint64_t to) { return Bytes{0xFF, 0x25, 0, 0, 0, 0} + u64(to); }

// The game outside its module: pieces of memory, code unless listed as data.
struct Outside {
    std::map<std::uint64_t, Bytes> pieces;
    std::vector<std::uint64_t> data;  // pieces that cannot run

    static bool read(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
        for (const auto& [at, bytes] : static_cast<Outside*>(context)->pieces) {
            if (address >= at && address - at + size <= bytes.size()) {
                std::memcpy(into, bytes.data() + (address - at), size);
                return true;
            }
        }
        return false;
    }
    static bool executable(void* context, std::uint64_t address) {
        const auto* self = static_cast<Outside*>(context);
        if (address >= base && address < base + module_size) return true;
        if (address >= plugin_begin && address < plugin_end) return true;
        if (address >= library_detour && address < library_detour + 0x1000) return true;
        for (const auto& [at, bytes] : self->pieces) {
            if (address >= at && address - at < bytes.size()) {
                return std::find(self->data.begin(), self->data.end(), at) == self->data.end();
            }
        }
        return false;
    }

    GameMemory game() {
        GameMemory g;
        g.read = read;
        g.executable = executable;
        g.context = this;
        g.plugin_begin = plugin_begin;
        g.plugin_end = plugin_end;
        return g;
    }

    // The jumps back into the module from every piece, as the check finds them.
    std::vector<JumpBack> backs() const {
        std::vector<JumpBack> found;
        for (const auto& [at, bytes] : pieces) find_jump_backs(bytes, at, 0, base, base + module_size, found);
        return found;
    }
};

// The module: int3 padding, the function and its neighbour.
Bytes module_image(const Bytes& at_function) {
    Bytes image(module_size, 0xCC);
    std::copy(at_function.begin(), at_function.end(), image.begin() + static_cast<std::ptrdiff_t>(function - base));
    std::copy(load_file.begin(), load_file.end(), image.begin() + static_cast<std::ptrdiff_t>(neighbour - base));
    return image;
}

Bytes first_bytes(const Bytes& image, std::uint64_t address, std::size_t n) {
    const auto at = static_cast<std::ptrdiff_t>(address - base);
    return Bytes(image.begin() + at, image.begin() + at + static_cast<std::ptrdiff_t>(n));
}

Bytes fill(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

const HookedPlace* place_at(const std::vector<HookedPlace>& places, std::uint64_t address) {
    for (const HookedPlace& p : places) {
        if (p.address == address) return &p;
    }
    return nullptr;
}

struct ForeignCase {
    const char* what;
    Bytes original;  // the function as the game shipped it
    Bytes hooked;    // its first bytes once hooked
    Bytes moved;     // what the trampoline holds before its jump back
    std::size_t back_to;  // the jump back's place in the function
    bool back_near;       // jmp rel32 back rather than jmp [rip+0]
    bool restored;
};

TEST(HookUndo, AnotherLibrarysHookIsUndoneOnlyWhereItsTrampolineProvesTheBytes) {
    const Bytes to_library = jmp_rel32(function, library_detour);
    const Bytes prologue(load_file.begin(), load_file.begin() + 6);  // push rbx; sub rsp, 20h
    const Bytes rest_of_load_file(load_file.begin() + 6, load_file.end());
    // A call moved to a trampoline is made absolute: no longer the bytes it was.
    const Bytes moved_call = Bytes(load_file.begin(), load_file.begin() + 9) +
                             Bytes{0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08} + u64(function + 14 + 0x2010);
    const ForeignCase cases[] = {
        {"jmp rel32, the replaced bytes left behind it", load_file, to_library + Bytes{0x20}, prologue, 6, false, true},
        {"jmp rel32 and int3 up to the next instruction", load_file, to_library + Bytes{0xCC}, prologue, 6, false, true},
        {"jmp rel32 and nops, the trampoline near it", load_file, to_library + Bytes{0x90}, prologue, 6, true, true},
        {"jmp [rip+0] over a call, moved as it was", load_file,
         jmp_absolute(library_detour), Bytes(load_file.begin(), load_file.begin() + 14), 14, false, false},
        {"the trampoline moved a call, made absolute", load_file, jmp_absolute(library_detour), moved_call, 14,
         false, false},
        {"the moved instruction reads RIP-relative data", reads_global + fill(12, 0xCC), to_library + Bytes{0x01, 0x00},
         Bytes(reads_global.begin(), reads_global.begin() + 7), 7, false, false},
        {"what is left behind the jump is not what the trampoline moved", load_file, to_library + Bytes{0x21},
         prologue, 6, false, false},
        {"the jump leads into memory that cannot run: no hook", load_file, jmp_rel32(function, data_outside) + Bytes{0x20},
         prologue, 6, false, false},
    };
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = module_image(c.original);
        std::copy(c.hooked.begin(), c.hooked.end(), image.begin() + static_cast<std::ptrdiff_t>(function - base));
        Outside outside;
        outside.pieces[data_outside] = fill(64, 0);
        outside.data.push_back(data_outside);
        const Bytes back = c.back_near ? jmp_rel32(trampoline + c.moved.size(), function + c.back_to)
                                       : jmp_absolute(function + c.back_to);
        outside.pieces[trampoline] = c.moved + back + fill(16, 0xCC);
        const Bytes as_read = image;

        const std::vector<HookedPlace> places =
            undo_hooks(image, base, module_size, outside.game(), PluginRecord{}, outside.backs(), {{function, "loadFile"}});
        const HookedPlace* place = place_at(places, function);
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->name, "loadFile");
        EXPECT_EQ(place->restored, c.restored) << place->why_not;
        if (c.restored) {
            EXPECT_EQ(place->by, Hooker::another_library);
            EXPECT_EQ(first_bytes(image, function, c.original.size()), c.original);
        } else {
            EXPECT_EQ(image, as_read) << "changed where nothing is proven";
            EXPECT_FALSE(place->why_not.empty());
        }
        // Only the one place changes.
        EXPECT_EQ(first_bytes(image, neighbour, load_file.size()), load_file);
    }
}

TEST(HookUndo, TwoTrampolinesThatDisagreeOnAPlacesBytesProveNothing) {
    Bytes image = module_image(load_file);
    const Bytes hooked = jmp_rel32(function, library_detour) + Bytes{0xCC};
    std::copy(hooked.begin(), hooked.end(), image.begin() + static_cast<std::ptrdiff_t>(function - base));
    Outside outside;
    outside.pieces[trampoline] = Bytes(load_file.begin(), load_file.begin() + 6) + jmp_absolute(function + 6);
    // push rsi; sub rsp, 20h: another function's bytes, as a stale trampoline holds them.
    outside.pieces[second_trampoline] = Bytes{0x40, 0x56, 0x48, 0x83, 0xEC, 0x20} + jmp_absolute(function + 6);
    const Bytes as_read = image;
    const std::vector<HookedPlace> places = undo_hooks(image, base, module_size, outside.game(), PluginRecord{}, outside.backs(), {});
    ASSERT_EQ(places.size(), 1u);
    EXPECT_FALSE(places[0].restored);
    EXPECT_NE(places[0].why_not.find("different bytes"), std::string::npos) << places[0].why_not;
    EXPECT_EQ(image, as_read);
}

TEST(HookUndo, TheModulesOwnJumpBeforeAFunctionThatCodeOutsideJumpsToIsNoHook) {
    // A function ending in a tail call (jmp rel32 within the module) right
    // before the next function; a stub outside jumps to that one after five
    // bytes of its own (mov rcx, rbx; push rdx; push rdx).
    Bytes image = module_image(load_file);
    const Bytes tail_call = jmp_rel32(neighbour - 5, base + 0x2000);
    std::copy(tail_call.begin(), tail_call.end(), image.begin() + static_cast<std::ptrdiff_t>(neighbour - 5 - base));
    Outside outside;
    outside.pieces[trampoline] = Bytes{0x48, 0x89, 0xD9, 0x52, 0x52} + jmp_rel32(trampoline + 5, neighbour);
    const Bytes as_read = image;
    ASSERT_EQ(outside.backs().size(), 1u);
    EXPECT_TRUE(undo_hooks(image, base, module_size, outside.game(), PluginRecord{}, outside.backs(), {}).empty());
    EXPECT_EQ(image, as_read);
    // Where the detection found a function behind that jump, it is one.
    const std::vector<HookedPlace> places =
        undo_hooks(image, base, module_size, outside.game(), PluginRecord{}, outside.backs(), {{neighbour - 5, "reqPlayer"}});
    ASSERT_EQ(places.size(), 1u);
    EXPECT_TRUE(places[0].restored);
}

struct RecordCase {
    const char* what;
    Bytes kept;            // what Brambleclock's record holds of the function
    Bytes now;             // the function's first bytes as the game is read
    bool hooked_place;     // a hook's jump stands there
    Hooker by, under;
    bool restored;
    Bytes after;           // the function's first bytes in the copy afterwards (empty: unchanged)
    bool library_trampoline;  // another library's trampoline of the kept bytes' jump is there
};

TEST(HookUndo, BrambleclocksHooksAreUndoneExactlyFromItsRecordAlsoOverAndUnderAnotherLibrarysHook) {
    // The engine's jump and int3 up to the next instruction; over another
    // library's jump (one instruction of 5 bytes) the jump alone.
    const Bytes ours = jmp_rel32(function, relay) + Bytes{0xCC};
    const Bytes ours_over_theirs = jmp_rel32(function, relay) + Bytes{0x20};
    const Bytes theirs = jmp_rel32(function, library_detour) + Bytes{0x20};
    const Bytes original32 = Bytes(load_file.begin(), load_file.end()) + fill(12, 0xCC);
    const Bytes theirs32 = theirs + Bytes(load_file.begin() + 6, load_file.end()) + fill(12, 0xCC);
    const RecordCase cases[] = {
        {"Brambleclock's hook", original32, ours, true, Hooker::brambleclock, Hooker::none, true, load_file, false},
        {"never switched on: nothing to undo", original32, Bytes(load_file.begin(), load_file.begin() + 6), false,
         Hooker::none, Hooker::none, false, {}, false},
        {"another library hooked it after Brambleclock", original32, theirs, true, Hooker::another_library,
         Hooker::brambleclock, true, load_file, false},
        {"Brambleclock hooked it after another library, whose trampoline shows its bytes", theirs32, ours_over_theirs,
         true, Hooker::brambleclock, Hooker::another_library, true, load_file, true},
        {"Brambleclock hooked it after another library, whose bytes nothing shows", theirs32, ours_over_theirs, true,
         Hooker::brambleclock, Hooker::another_library, false, theirs, false},
        {"changed since, not by a jump: not undone", original32, fill(6, 0x90), false, Hooker::none, Hooker::none, false,
         {}, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = module_image(load_file);
        std::copy(c.now.begin(), c.now.end(), image.begin() + static_cast<std::ptrdiff_t>(function - base));
        // The neighbour was hooked later by someone else: Brambleclock's
        // kept bytes reach into it, and it stays as it is.
        const Bytes neighbour_hook = jmp_rel32(neighbour, library_detour);
        std::copy(neighbour_hook.begin(), neighbour_hook.end(), image.begin() + static_cast<std::ptrdiff_t>(neighbour - base));
        Outside outside;
        outside.pieces[relay] = jmp_absolute(plugin_detour);
        if (c.library_trampoline) {
            outside.pieces[trampoline] = Bytes(load_file.begin(), load_file.begin() + 6) + jmp_absolute(function + 6);
        }
        PluginRecord record;
        record.hooks.push_back({"loadFile", function, plugin_detour, c.kept});
        const Bytes as_read = image;

        const std::vector<HookedPlace> places = undo_hooks(image, base, module_size, outside.game(), record, outside.backs(), {});
        const HookedPlace* place = place_at(places, function);
        if (!c.hooked_place) {
            EXPECT_EQ(place, nullptr);
            EXPECT_EQ(image, as_read);
            continue;
        }
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->name, "loadFile");
        EXPECT_EQ(place->by, c.by);
        EXPECT_EQ(place->under, c.under);
        EXPECT_EQ(place->restored, c.restored) << place->why_not;
        const Bytes expected = c.after.empty() ? c.now : c.after;
        EXPECT_EQ(first_bytes(image, function, expected.size()), expected);
        EXPECT_EQ(first_bytes(image, neighbour, neighbour_hook.size()), neighbour_hook);
        if (!c.restored) {
            EXPECT_FALSE(place->why_not.empty());
        }
    }
}

TEST(HookUndo, BrambleclocksHookWithoutAUsableRecordIsNamedAsItsOwnAndSaysWhy) {
    Bytes image = module_image(load_file);
    const Bytes ours = jmp_rel32(function, relay) + Bytes{0xCC};
    std::copy(ours.begin(), ours.end(), image.begin() + static_cast<std::ptrdiff_t>(function - base));
    Outside outside;
    outside.pieces[relay] = jmp_absolute(plugin_detour);
    PluginRecord unreadable;
    unreadable.problem = "the memory of Brambleclock.dll cannot be read";
    const std::vector<HookedPlace> places =
        undo_hooks(image, base, module_size, outside.game(), unreadable, outside.backs(), {{function, "loadFile"}});
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].by, Hooker::brambleclock);
    EXPECT_FALSE(places[0].restored);
    EXPECT_NE(places[0].why_not.find("the memory of Brambleclock.dll cannot be read"), std::string::npos)
        << places[0].why_not;

    // Its own trampoline, where the engine made one, still shows the bytes.
    outside.pieces[trampoline] = Bytes(load_file.begin(), load_file.begin() + 6) + jmp_rel32(trampoline + 6, function + 6);
    const std::vector<HookedPlace> seen =
        undo_hooks(image, base, module_size, outside.game(), unreadable, outside.backs(), {{function, "loadFile"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].restored) << seen[0].why_not;
    EXPECT_EQ(seen[0].by, Hooker::brambleclock);
    EXPECT_EQ(first_bytes(image, function, load_file.size()), load_file);
}

// The plugin's module as the check reads it: one region holding the record
// at offset 0x100, as the plugin lays it out.
struct PluginModule {
    HookRecord record{};
    Bytes data = Bytes(0x1000, 0);
    bool refuse = false;

    static bool read(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
        const auto* self = static_cast<PluginModule*>(context);
        if (self->refuse || address < plugin_begin + 0x2000 || address - (plugin_begin + 0x2000) + size > self->data.size()) {
            return false;
        }
        std::memcpy(into, self->data.data() + (address - (plugin_begin + 0x2000)), size);
        return true;
    }
    MemorySource memory() {
        std::memcpy(data.data() + 0x100, &record, sizeof record);
        MemorySource m;
        m.regions.push_back({plugin_begin + 0x2000, data.size(), nullptr});
        m.read = read;
        m.context = this;
        return m;
    }
};

HookRecordEntry entry(const char* name, std::uint64_t target, std::uint64_t detour, std::uint32_t kept) {
    HookRecordEntry e{};
    e.target = target;
    e.detour = detour;
    e.kept = kept;
    std::strncpy(e.name, name, sizeof e.name - 1);
    for (std::uint32_t i = 0; i < kept; ++i) e.original[i] = static_cast<std::uint8_t>(0x40 + i);
    return e;
}

TEST(PluginRecordRead, TheRecordIsTakenOnlyWhenWholeAndEachHookOnlyWhenItFitsTheModules) {
    struct Case {
        const char* what;
        void (*change)(PluginModule&);
        std::vector<std::string> hooks;  // the names taken
        const char* problem;             // a part of it; null for none
    };
    const Case cases[] = {
        {"as the plugin writes it", [](PluginModule&) {}, {"loadFile", "CheckFileInPak", "reqPlayer"}, nullptr},
        {"its memory refused", [](PluginModule& m) { m.refuse = true; }, {}, "cannot be read"},
        {"no marker (a release older than the record)", [](PluginModule& m) { m.record.marker.bytes[0] = 'b'; }, {},
         "holds no record"},
        {"another version", [](PluginModule& m) { m.record.version = 2; }, {}, "version 2"},
        {"a count past its capacity", [](PluginModule& m) { m.record.count = hook_record_capacity + 1; }, {},
         "holds no record"},
        {"entries of another size", [](PluginModule& m) { m.record.entry_size = 64; }, {}, "holds no record"},
        {"counted so far", [](PluginModule& m) { m.record.count = 2; }, {"loadFile", "CheckFileInPak"}, nullptr},
        {"a target outside the main module", [](PluginModule& m) { m.record.entries[1].target = base + module_size; },
         {"loadFile", "reqPlayer"}, nullptr},
        {"a detour outside the plugin", [](PluginModule& m) { m.record.entries[0].detour = library_detour; },
         {"CheckFileInPak", "reqPlayer"}, nullptr},
        {"a name without its end", [](PluginModule& m) { std::memset(m.record.entries[2].name, 'x', hook_record_name_size); },
         {"loadFile", "CheckFileInPak"}, nullptr},
        {"too few bytes kept to undo a jump", [](PluginModule& m) { m.record.entries[0].kept = 4; },
         {"CheckFileInPak", "reqPlayer"}, nullptr},
        {"more bytes kept than it holds", [](PluginModule& m) { m.record.entries[0].kept = hook_record_bytes + 1; },
         {"CheckFileInPak", "reqPlayer"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluginModule plugin;
        HookRecord& record = plugin.record;
        record.marker = hook_record_marker;
        record.version = hook_record_version;
        record.entry_size = sizeof(HookRecordEntry);
        record.capacity = hook_record_capacity;
        record.count = 3;
        record.entries[0] = entry("loadFile", function, plugin_detour, 32);
        record.entries[1] = entry("CheckFileInPak", function + 0x40, plugin_detour + 0x40, 32);
        record.entries[2] = entry("reqPlayer", function + 0x80, plugin_detour + 0x80, 20);
        c.change(plugin);
        const PluginRecord read = read_plugin_record(plugin.memory(), plugin_begin, plugin_end, base, base + module_size);
        std::vector<std::string> names;
        for (const RecordedHook& hook : read.hooks) names.push_back(hook.name);
        EXPECT_EQ(names, c.hooks);
        if (c.problem == nullptr) {
            EXPECT_EQ(read.problem, "");
        } else {
            EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
        }
        for (const RecordedHook& hook : read.hooks) {
            if (hook.name != "reqPlayer") continue;
            ASSERT_EQ(hook.original.size(), 20u);
            EXPECT_EQ(hook.original[19], 0x40 + 19);
        }
    }
}

// A trampoline's jump back wherever it lies against the chunks the check
// reads: across a chunk's end, at a region's end, cut off by it.
TEST(JumpBacks, EachJumpBackIsFoundOnceWhereverItLiesAgainstTheChunksReadAndNoneCutOffByItsRegion) {
    constexpr std::size_t chunk = 1u << 20;
    constexpr std::uint64_t region = base - 0x10000000;  // within a jmp rel32 of the module
    for (const bool absolute : {false, true}) {
        const std::size_t jump = absolute ? 14 : 5;
        for (std::size_t at = chunk - 40; at <= chunk + 8; ++at) {
            SCOPED_TRACE(std::to_string(at) + (absolute ? " jmp [rip+0]" : " jmp rel32"));
            // A region of nops ending a few bytes past the chunk, with one jump back.
            Bytes bytes(chunk + 20, 0x90);
            const Bytes back = absolute ? jmp_absolute(function + 6) : jmp_rel32(region + at, function + 6);
            const bool fits = at + jump <= bytes.size();
            std::copy(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(std::min(jump, bytes.size() - at)),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at));
            bytes[at - 1] = 0x20;  // the last moved byte
            MemorySource code;
            code.regions.push_back({region, bytes.size(), bytes.data()});
            bool cut_short = true;
            const std::vector<JumpBack> backs = jump_backs_into(code, base, base + module_size, 1u << 30, 100, cut_short);
            EXPECT_FALSE(cut_short);
            ASSERT_EQ(backs.size(), fits ? 1u : 0u);
            if (!fits) continue;
            EXPECT_EQ(backs[0].at, region + at);
            EXPECT_EQ(backs[0].to, function + 6);
            EXPECT_EQ(backs[0].before_size, max_moved_bytes);
            EXPECT_EQ(backs[0].before[max_moved_bytes - 1], 0x20);
            EXPECT_EQ(backs[0].before[0], 0x90);
        }
    }
    // What is read, and kept, is bounded.
    Bytes many(4096, 0x90);
    for (std::size_t at = 64; at + 5 <= many.size(); at += 64) {
        const Bytes back = jmp_rel32(base - 0x20000000 + at, function + 6);
        std::copy(back.begin(), back.end(), many.begin() + static_cast<std::ptrdiff_t>(at));
    }
    MemorySource code;
    code.regions.push_back({base - 0x20000000, many.size(), many.data()});
    bool cut_short = false;
    EXPECT_EQ(jump_backs_into(code, base, base + module_size, 1u << 30, 10, cut_short).size(), 10u);
    EXPECT_TRUE(cut_short);
    EXPECT_TRUE(jump_backs_into(code, base, base + module_size, 1000, 100, cut_short).empty());
    EXPECT_TRUE(cut_short);
}

}  // namespace
