#include "process/hook_undo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace {

// Hops followed from a hooked place: its jump, a relay, and what they lead to.
constexpr int max_hops = 4;

bool in_plugin(const GameMemory& game, std::uint64_t address) {
    return address >= game.plugin_begin && address < game.plugin_end;
}

// Where a jump at address leads (jmp rel32, jmp rel8, jmp [rip+disp32]),
// reading its bytes and its pointer from the game; false when it is none.
bool next_hop(const GameMemory& game, std::uint64_t address, std::uint64_t& to) {
    std::uint8_t bytes[6] = {};
    if (game.read == nullptr || !game.read(game.context, address, bytes, 2)) return false;
    if (bytes[0] == 0xEB) {
        to = address + 2 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(bytes[1])));
        return true;
    }
    if ((bytes[0] != 0xE9 && !(bytes[0] == 0xFF && bytes[1] == 0x25)) ||
        !game.read(game.context, address, bytes, bytes[0] == 0xE9 ? 5 : 6)) {
        return false;
    }
    std::int32_t displacement = 0;
    std::memcpy(&displacement, bytes + (bytes[0] == 0xE9 ? 1 : 2), sizeof displacement);
    const std::uint64_t end = address + (bytes[0] == 0xE9 ? 5 : 6);
    const std::uint64_t rel = end + static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement));
    if (bytes[0] == 0xE9) {
        to = rel;
        return true;
    }
    return game.read(game.context, rel, reinterpret_cast<std::uint8_t*>(&to), sizeof to);
}

// Who the jump of a hook (leading to destination) belongs to.
Hooker owner_of_jump(const GameMemory& game, std::uint64_t destination) {
    std::uint64_t at = destination;
    for (int hop = 0; hop < max_hops; ++hop) {
        if (in_plugin(game, at)) return Hooker::brambleclock;
        if (!next_hop(game, at, at)) break;
    }
    return in_plugin(game, at) ? Hooker::brambleclock : Hooker::another_library;
}

std::span<const std::uint8_t> bytes_at(std::span<const std::uint8_t> image, std::uint64_t base, std::uint64_t address) {
    if (address < base || address - base >= image.size()) return {};
    return image.subspan(static_cast<std::size_t>(address - base));
}

// What the module held at each place before the undoing changed it.
struct AsRead {
    std::map<std::uint64_t, std::array<std::uint8_t, max_moved_bytes>> saved;

    void keep(std::span<const std::uint8_t> image, std::uint64_t base, std::uint64_t address) {
        const std::span<const std::uint8_t> here = bytes_at(image, base, address);
        if (here.empty() || saved.count(address) != 0) return;
        std::array<std::uint8_t, max_moved_bytes> bytes{};
        std::memcpy(bytes.data(), here.data(), std::min(here.size(), bytes.size()));
        saved.emplace(address, bytes);
    }

    Hooker hooker(std::span<const std::uint8_t> image, std::uint64_t base, std::uint64_t address,
                  const GameMemory& game) const {
        const auto it = saved.find(address);
        if (it == saved.end()) return hooker_at(image, base, address, game);
        std::uint64_t destination = 0;
        if (hook_jump_at(it->second, address, destination) == 0) return Hooker::none;
        return owner_of_jump(game, destination);
    }
};

void put(std::span<std::uint8_t> image, std::uint64_t base, std::uint64_t address, std::span<const std::uint8_t> bytes) {
    const std::size_t at = static_cast<std::size_t>(address - base);
    std::memcpy(image.data() + at, bytes.data(), std::min(bytes.size(), image.size() - at));
}

HookedPlace& place_at(std::map<std::uint64_t, HookedPlace>& places, std::uint64_t address) {
    HookedPlace& place = places[address];
    place.address = address;
    return place;
}

const char* const no_proof =
    "no copy of the bytes its jump replaced that the check can prove (its trampoline, if it has one, moved "
    "instructions bound to their address)";

}  // namespace

const char* hooker_name(Hooker hooker) {
    switch (hooker) {
        case Hooker::brambleclock: return "Brambleclock";
        case Hooker::another_library: return "another library";
        case Hooker::none: break;
    }
    return "";
}

Hooker hooker_at(std::span<const std::uint8_t> image, std::uint64_t base, std::uint64_t address, const GameMemory& game) {
    std::uint64_t destination = 0;
    if (hook_jump_at(bytes_at(image, base, address), address, destination) == 0) return Hooker::none;
    return owner_of_jump(game, destination);
}

std::vector<HookedPlace> undo_hooks(std::span<std::uint8_t> image, std::uint64_t base, std::uint64_t module_size,
                                    const GameMemory& game, const PluginRecord& record,
                                    const std::vector<JumpBack>& backs, const std::vector<KnownHook>& known) {
    std::map<std::uint64_t, HookedPlace> places;
    AsRead as_read;

    // Brambleclock's own hooks, exactly: its jump covers whole instructions
    // of the bytes it kept, and those go back.
    for (const RecordedHook& hook : record.hooks) {
        const std::span<const std::uint8_t> now = bytes_at(image, base, hook.target);
        if (now.size() < hook.original.size()) continue;
        const std::size_t own = instructions_covering(hook.original, 5);
        if (own != 0 && std::equal(hook.original.begin(), hook.original.begin() + static_cast<std::ptrdiff_t>(own),
                                   now.begin())) {
            continue;  // never switched on: nothing of it to undo
        }
        // Changed otherwise than by a hook's jump: not a hook the check
        // knows, and nothing it may undo.
        std::uint64_t destination = 0;
        const std::size_t jump = hook_jump_at(now, hook.target, destination);
        if (jump == 0) continue;
        HookedPlace& place = place_at(places, hook.target);
        place.name = hook.name;
        place.by = owner_of_jump(game, destination);
        const std::size_t covered = instructions_covering(hook.original, jump);
        if (covered == 0 || covered > hook.original.size()) {
            place.why_not = "Brambleclock kept fewer of its bytes than the jump now there covers";
            continue;
        }
        // Another library may have hooked it over Brambleclock, or
        // Brambleclock over another library (its kept bytes are that
        // library's jump, undone next by its trampoline where it can be).
        std::uint64_t below = 0;
        if (place.by == Hooker::another_library) place.under = Hooker::brambleclock;
        else if (hook_jump_at(hook.original, hook.target, below) != 0) place.under = Hooker::another_library;
        as_read.keep(image, base, hook.target);
        put(image, base, hook.target, std::span<const std::uint8_t>(hook.original).first(covered));
        place.restored = true;
    }

    // Another library's hooks, where a trampoline proves the bytes.
    std::vector<std::uint64_t> hooked;
    for (const KnownHook& hook : known) hooked.push_back(hook.address);
    for (const RecordedHook& hook : record.hooks) hooked.push_back(hook.target);
    std::sort(hooked.begin(), hooked.end());
    for (const TrampolineProof& proof :
         prove_by_trampolines(image, base, module_size, hooked, backs, game.executable, game.context)) {
        HookedPlace& place = place_at(places, proof.target);
        if (place.by == Hooker::none) place.by = as_read.hooker(image, base, proof.target, game);
        if (proof.disagree) {
            place.restored = false;
            place.why_not = "its trampolines show different bytes for it";
            continue;
        }
        as_read.keep(image, base, proof.target);
        put(image, base, proof.target, proof.bytes);
        place.restored = true;
        place.why_not.clear();
    }

    // The places the detection found hooked that nothing proved.
    for (const KnownHook& hook : known) {
        HookedPlace& place = place_at(places, hook.address);
        if (place.name.empty()) place.name = hook.name;
        if (place.by == Hooker::none) place.by = as_read.hooker(image, base, hook.address, game);
        if (place.by == Hooker::none) place.by = Hooker::another_library;
    }

    std::vector<HookedPlace> out;
    for (auto& [address, place] : places) {
        // Whatever was undone, a hook's jump still there is not.
        std::uint64_t destination = 0;
        const bool still_hooked = hook_jump_at(bytes_at(image, base, address), address, destination) != 0;
        if (still_hooked && place.restored) {
            place.restored = false;
            place.why_not = "Brambleclock's own hook undone, but below it another library's jump with " +
                            std::string(no_proof);
        } else if (!place.restored && place.why_not.empty()) {
            place.why_not = place.by != Hooker::brambleclock ? no_proof
                            : record.problem.empty()
                                ? "not in Brambleclock's record, and no trampoline proves the bytes its jump replaced"
                                : record.problem + ", and no trampoline proves the bytes its jump replaced";
        }
        out.push_back(std::move(place));
    }
    return out;
}
