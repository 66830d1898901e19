// Report: for every function start in the exception tables of the x86-64
// DLLs that Wine ships here, whether the engine would hook it, and why not.
// Every accepted function is checked again with Zydis, which we did not
// write: the moved instructions' lengths, the relocated operands and branches
// of trampolines built at both ends of the allowed range, and a sweep of the
// function for branches into the patched bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hook/trampoline.h"
#include "pe_reader.h"
#include "wine_dlls.h"
#include "zydis_oracle.h"

namespace {

// Any base will do: the engine's decisions depend on distances only.
constexpr std::uint64_t image_base = 0x180000000;

struct Totals {
    std::uint64_t functions = 0;
    std::uint64_t accepted = 0;
    std::map<std::string, std::uint64_t> reasons;
    std::map<std::string, std::vector<std::string>> reason_samples;  // a few per reason
    std::map<std::string, std::uint64_t> short_shapes;  // bytes of functions ending before the patch
    std::map<std::string, std::uint64_t> unknown_first_bytes;  // decoder refusals by leading bytes
    std::map<std::string, std::uint64_t> unsafe;
    // Accepted functions into whose patch a branch of another function leads;
    // the engine sees one function's extent only, so these are counted apart.
    std::uint64_t cross_function = 0;
    // Accepted functions whose trampoline carries unwind codes of the moved prologue.
    std::uint64_t mirrored = 0;
    // Those whose moved prologue sets a frame register: the frame check below
    // does not follow one.
    std::uint64_t frame_register = 0;
    // Accepted without a moved call, where the unwind information does not
    // describe the frame the moved instructions build (a fault inside them
    // would unwind wrongly), and what Zydis could not follow.
    std::uint64_t frame_mismatch_without_call = 0;
    std::uint64_t frame_unknown_without_call = 0;
    // The same function starts planned as if they had no exception-table
    // entry (as leaf functions): what the sweep after the patch refuses.
    std::uint64_t as_leaf_accepted = 0;
    std::map<std::string, std::uint64_t> as_leaf_reasons;
    std::vector<std::string> cross_samples;
    std::vector<std::string> unsafe_samples;
};

void unsafe(Totals& t, const std::string& dll, std::uint64_t target, const std::string& why, const std::uint8_t* code,
            std::size_t size) {
    ++t.unsafe[why];
    if (t.unsafe_samples.size() < 30) {
        char where[64];
        std::snprintf(where, sizeof where, "+0x%llx", static_cast<unsigned long long>(target - image_base));
        t.unsafe_samples.push_back(dll + where + ": " + why + ": " + oracle::hex(code, size < 24 ? size : 24));
    }
}

std::uint64_t quad_at(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Checks with Zydis that the trampoline built at `at` keeps every moved
// instruction's meaning; returns the fault or an empty text.
std::string check_built(const trampoline::Plan& plan, const trampoline::Built& b, const std::uint8_t* original,
                        std::uint64_t at) {
    for (int i = 0; i < plan.count; ++i) {
        const std::uint8_t off = plan.offsets[i];
        const oracle::ZydisView z = oracle::decode_with_zydis(original + off, trampoline::max_copied + 15 - off);
        const std::uint64_t from = plan.target + off;
        const std::size_t to_off = b.moved_to[off];
        if (to_off == 0xFF) return "a moved instruction has no place in the trampoline";
        const std::uint8_t* code = b.bytes + to_off;
        const std::uint64_t here = at + to_off;
        const oracle::ZydisView n = oracle::decode_with_zydis(code, b.size - to_off);
        if (!n.ok) return "Zydis cannot decode the trampoline";
        if (z.rip_relative) {
            if (!n.rip_relative) return "a RIP-relative operand was lost";
            if (n.length != z.length) return "a RIP-relative instruction changed length";
            if (here + n.length + static_cast<std::uint64_t>(n.disp) != from + z.length + static_cast<std::uint64_t>(z.disp))
                return "a relocated RIP-relative operand addresses other data";
        }
        if (z.has_rel) {
            std::uint64_t dest = from + z.length + static_cast<std::uint64_t>(z.rel);
            if (dest >= plan.target && dest < plan.target + plan.copied) dest = at + b.moved_to[dest - plan.target];
            std::uint64_t got = 0;
            if (n.has_rel && n.length == 2 && n.rel == 14 && code[2] == 0xFF && code[3] == 0x25) {
                // The absolute form: the inverted condition skips jmp [rip+0].
                const std::uint8_t inverted[2] = {static_cast<std::uint8_t>(code[0] ^ 1), 0};
                if (oracle::decode_with_zydis(inverted, 2).mnemonic != z.mnemonic)
                    return "a relocated jcc changed its condition";
                got = quad_at(code + 8);
            } else if (n.has_rel) {
                got = here + n.length + static_cast<std::uint64_t>(n.rel);
                if (n.mnemonic != z.mnemonic) return "a relocated branch changed its kind or condition";
            } else if (code[0] == 0xFF && code[1] == 0x25) {
                got = quad_at(code + 6);
            } else if (code[0] == 0xFF && code[1] == 0x15) {
                std::int32_t disp;
                std::memcpy(&disp, code + 2, 4);
                got = quad_at(code + 6 + disp);
            } else {
                return "a relative branch was not relocated";
            }
            if (got != dest) return "a relocated branch leads elsewhere";
        }
    }
    return {};
}

// The stack allocation a stack walker undoes at the end of the moved
// instructions, read back from the trampoline's own unwind information; -1
// when it sets a frame register.
std::int64_t described_frame(const trampoline::Built& b) {
    if (b.unwind == 0) return 0;
    const std::uint8_t* u = b.bytes + b.unwind;
    if ((u[3] & 15) != 0) return -1;
    std::int64_t frame = 0;
    for (int i = 0; i < u[2];) {
        const std::uint8_t op = u[5 + 2 * i] & 15;
        const std::uint8_t info = u[5 + 2 * i] >> 4;
        auto slot = [&](int k) { return std::int64_t{u[4 + 2 * k]} | (std::int64_t{u[5 + 2 * k]} << 8); };
        switch (op) {
            case 0: frame += 8; i += 1; break;
            case 1: frame += info == 0 ? slot(i + 1) * 8 : slot(i + 1) | (slot(i + 2) << 16); i += info == 0 ? 2 : 3; break;
            case 2: frame += std::int64_t{info} * 8 + 8; i += 1; break;
            case 4: case 8: i += 2; break;
            case 5: case 9: i += 3; break;
            default: return -2;
        }
    }
    return frame;
}

// Destinations of every relative branch in every function of the image, as
// Zydis decodes them on a linear sweep (sorted), for the check across
// functions: a branch from elsewhere (a split-off cold part, a tail jump)
// into a patch is as bad as one from inside.
std::vector<std::uint64_t> branch_destinations(const pe::Image& image) {
    std::vector<std::uint64_t> out;
    for (const pe::Function& f : image.functions) {
        if (f.end <= f.begin) continue;
        const std::uint8_t* code = image.bytes_at(f.begin, f.end - f.begin);
        if (code == nullptr) continue;
        const std::size_t size = f.end - f.begin;
        for (std::size_t off = 0; off < size;) {
            const oracle::ZydisView z = oracle::decode_with_zydis(code + off, size - off);
            if (!z.ok) {
                ++off;
                continue;
            }
            if (z.has_rel) out.push_back(image_base + f.begin + off + z.length + static_cast<std::uint64_t>(z.rel));
            off += z.length;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

void report_function(Totals& t, const std::string& dll, const pe::Image& image, const pe::Function& f,
                     std::uint64_t next_start, const std::vector<std::uint64_t>& destinations) {
    ++t.functions;
    if (f.end <= f.begin) {
        ++t.reasons["empty exception-table entry"];
        return;
    }
    const std::uint8_t* code = image.bytes_at(f.begin, f.end - f.begin);
    if (code == nullptr) {
        ++t.reasons["function bytes not in the file"];
        return;
    }
    const std::uint64_t target = image_base + f.begin;
    trampoline::Extent extent{target, image_base + f.end};
    if (const std::uint8_t* header = image.bytes_at(f.unwind, 4)) {
        const std::uint32_t unwind_size = 4 + 2 * std::uint32_t{header[2]};
        if (image.bytes_at(f.unwind, unwind_size) != nullptr) {
            extent.unwind = header;
            extent.unwind_size = unwind_size;
        }
    }
    const std::size_t size = f.end - f.begin;
    // A few bytes past the end: the padding a short function's patch may take.
    std::size_t window = size;
    for (std::size_t more = 16; more > 0 && window == size; --more)
        if (image.bytes_at(f.begin, static_cast<std::uint32_t>(size + more)) != nullptr) window = size + more;
    const trampoline::Plan plan = trampoline::plan({code, target, window}, target, extent, next_start);
    {
        // The bytes from the target on, as far as the section's file data go.
        std::size_t leaf_window = window;
        for (std::size_t more = trampoline::leaf_sweep_limit; more > 0 && leaf_window == window; more /= 2)
            if (image.bytes_at(f.begin, static_cast<std::uint32_t>(more)) != nullptr && more > window) leaf_window = more;
        const trampoline::Plan leaf = trampoline::plan({code, target, leaf_window}, target, {}, next_start);
        if (leaf.refusal.reason == nullptr) ++t.as_leaf_accepted;
        else ++t.as_leaf_reasons[leaf.refusal.reason];
    }
    if (plan.refusal.reason != nullptr) {
        ++t.reasons[plan.refusal.reason];
        std::vector<std::string>& samples = t.reason_samples[plan.refusal.reason];
        if (samples.size() < 3) {
            char where[64];
            std::snprintf(where, sizeof where, "+0x%llx: ", static_cast<unsigned long long>(f.begin));
            samples.push_back(dll + where + oracle::hex(code, window < 16 ? window : 16));
        }
        if (std::strstr(plan.refusal.reason, "ends before") != nullptr) {
            const std::size_t n = static_cast<std::size_t>(plan.refusal.address - target) + 1;
            ++t.short_shapes[oracle::hex(code, window < 6 ? window : 6) + (n < 6 ? "" : " ...")];
        }
        if (std::strstr(plan.refusal.reason, "decoder") != nullptr || std::strstr(plan.refusal.reason, "invalid") != nullptr) {
            const std::size_t at = static_cast<std::size_t>(plan.refusal.address - target);
            const oracle::ZydisView z = oracle::decode_with_zydis(code + at, size - at);
            ++t.unknown_first_bytes[z.ok ? z.mnemonic + "  " + oracle::hex(code + at, z.length < 6 ? z.length : 6)
                                         : "(Zydis too) " + oracle::hex(code + at, size - at < 4 ? size - at : 4)];
        }
        return;
    }

    // Lengths of the moved instructions.
    for (int i = 0; i < plan.count; ++i) {
        const std::size_t off = plan.offsets[i];
        const oracle::ZydisView z = oracle::decode_with_zydis(code + off, size - off);
        if (!z.ok || z.length != plan.instructions[i].length) {
            unsafe(t, dll, target, "wrong length of a moved instruction", code, size);
            return;
        }
    }
    for (std::size_t k = plan.copied; k < plan.patched;) {
        const oracle::ZydisView z = oracle::decode_with_zydis(code + k, window - k);
        if (!z.ok || (z.mnemonic != "nop" && z.mnemonic != "int3")) {
            unsafe(t, dll, target, "the patch takes bytes that are not padding", code, size);
            return;
        }
        k += z.length;
    }
    if (next_start != 0 && next_start < target + plan.patched) {
        unsafe(t, dll, target, "the patch takes the start of the next function", code, size);
        return;
    }
    // Trampolines at both ends of the allowed range.
    std::uint8_t original[trampoline::max_copied + 15] = {};
    std::memcpy(original, code, size < sizeof original ? size : sizeof original);
    const std::uint64_t ends[2] = {plan.lo + 15 - (plan.lo + 15) % 16,
                                   (plan.hi + 1 - trampoline::capacity) & ~std::uint64_t{15}};
    trampoline::Built built[2];
    for (int e = 0; e < 2; ++e) {
        built[e] = trampoline::build(plan, code, ends[e], 0x1000);
        const trampoline::Built& b = built[e];
        if (b.refusal.reason != nullptr || !b.entry_reaches) {
            ++t.reasons[std::string("trampoline not buildable at the range's end: ") +
                        (b.refusal.reason != nullptr ? b.refusal.reason : "entry jump out of reach")];
            return;
        }
        const std::string fault = check_built(plan, b, original, ends[e]);
        if (!fault.empty()) {
            unsafe(t, dll, target, fault, code, size);
            return;
        }
    }
    // The frame the moved instructions build, as Zydis sees them, against the
    // one the trampoline's unwind information describes: a stack walk from
    // the callee of a moved call must find the frame of the trampoline's caller.
    {
        std::int64_t frame = 0;
        bool known = true;
        bool moved_call = false;
        for (int i = 0; i < plan.count; ++i) {
            const oracle::ZydisView z = oracle::decode_with_zydis(code + plan.offsets[i], size - plan.offsets[i]);
            known = known && z.rsp_known;
            frame -= z.rsp_delta;
            moved_call = moved_call || z.expected_flow == decoder::Flow::call || z.expected_flow == decoder::Flow::indirect_call;
        }
        const std::int64_t described = described_frame(built[0]);
        if (described == -1) {
            ++t.frame_register;
        } else if (moved_call && (!known || described != frame)) {
            unsafe(t, dll, target, "the trampoline's unwind information does not describe the moved call's frame", code, size);
            return;
        } else if (!known) {
            ++t.frame_unknown_without_call;
        } else if (described != frame) {
            ++t.frame_mismatch_without_call;
        }
    }
    // Branches into the patched bytes, found by Zydis on a linear sweep that
    // steps one byte over what it cannot decode.
    const std::uint64_t patch_end = target + plan.patched;
    for (std::size_t off = plan.copied; off < size;) {
        const oracle::ZydisView z = oracle::decode_with_zydis(code + off, size - off);
        if (!z.ok) {
            ++off;
            continue;
        }
        const std::uint64_t at = target + off;
        if (z.has_rel) {
            const std::uint64_t d = at + z.length + static_cast<std::uint64_t>(z.rel);
            if (d > target && d < patch_end) {
                unsafe(t, dll, target, "a branch of the function leads into the patch", code, size);
                return;
            }
        }
        off += z.length;
    }
    // From anywhere in the image.
    const auto hit = std::upper_bound(destinations.begin(), destinations.end(), target);
    if (hit != destinations.end() && *hit < patch_end) {
        ++t.cross_function;
        if (t.cross_samples.size() < 10) {
            char where[64];
            std::snprintf(where, sizeof where, "+0x%x", f.begin);
            t.cross_samples.push_back(dll + where + ": " + oracle::hex(code, size < 16 ? size : 16));
        }
    }
    if (plan.unwind_slots != 0) ++t.mirrored;
    ++t.accepted;
}

void print_histogram(const char* title, const std::map<std::string, std::uint64_t>& h, std::size_t n) {
    if (h.empty()) return;
    std::printf("%s\n%s", title, oracle::top_entries(h, n).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dlls = argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : wine_dlls::all();
    Totals t;
    std::size_t loaded = 0;
    for (const std::string& path : dlls) {
        pe::Image image;
        std::string error;
        if (!pe::load_image(path, image, error)) {
            std::printf("skipped %s\n", error.c_str());
            continue;
        }
        ++loaded;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // The nearest other function start after each one, for the padding rule.
        std::vector<std::uint32_t> starts;
        for (const pe::Function& f : image.functions) starts.push_back(f.begin);
        std::sort(starts.begin(), starts.end());
        const std::vector<std::uint64_t> destinations = branch_destinations(image);
        for (const pe::Function& f : image.functions) {
            auto next = std::upper_bound(starts.begin(), starts.end(), f.begin);
            const std::uint64_t next_start = next == starts.end() ? 0 : image_base + *next;
            report_function(t, name, image, f, next_start, destinations);
        }
    }
    std::uint64_t refused = t.functions - t.accepted;
    std::uint64_t unsafe_total = 0;
    for (const auto& [k, v] : t.unsafe) unsafe_total += v;
    refused -= unsafe_total;
    std::printf("hookability of every exception-table function start in %zu x86-64 DLLs of %s\n", loaded,
                argc > 1 ? "the given files" : wine_dlls::directory);
    std::printf("  functions:           %llu\n", static_cast<unsigned long long>(t.functions));
    std::printf("  accepted:            %llu (%.3f %%)\n", static_cast<unsigned long long>(t.accepted),
                t.functions == 0 ? 0.0 : 100.0 * static_cast<double>(t.accepted) / static_cast<double>(t.functions));
    std::printf("  refused:             %llu (%.3f %%)\n", static_cast<unsigned long long>(refused),
                t.functions == 0 ? 0.0 : 100.0 * static_cast<double>(refused) / static_cast<double>(t.functions));
    std::printf("  accepted but unsafe: %llu (Zydis: wrong length, bad relocation, branch into the patch)\n",
                static_cast<unsigned long long>(unsafe_total));
    std::printf("  accepted, but another function branches into the patch: %llu\n",
                static_cast<unsigned long long>(t.cross_function));
    for (const std::string& s : t.cross_samples) std::printf("    e.g. %s\n", s.c_str());
    std::printf("  accepted with the moved prologue's unwind codes on the trampoline: %llu\n",
                static_cast<unsigned long long>(t.mirrored));
    std::printf("    of which set a frame register (frame not checked): %llu\n",
                static_cast<unsigned long long>(t.frame_register));
    std::printf("  accepted without a moved call, unwind information not matching the moved frame: %llu"
                " (rsp moved in a way Zydis cannot follow: %llu)\n",
                static_cast<unsigned long long>(t.frame_mismatch_without_call),
                static_cast<unsigned long long>(t.frame_unknown_without_call));
    std::printf("  planned as leaf functions (no exception-table entry): %llu accepted (%.3f %%)\n",
                static_cast<unsigned long long>(t.as_leaf_accepted),
                t.functions == 0 ? 0.0 : 100.0 * static_cast<double>(t.as_leaf_accepted) / static_cast<double>(t.functions));
    print_histogram("  their refusals by reason:", t.as_leaf_reasons, 12);
    print_histogram("refusals by reason:", t.reasons, 30);
    for (const auto& [reason, samples] : t.reason_samples)
        for (const std::string& s : samples) std::printf("  e.g. %s: %s\n", reason.c_str(), s.c_str());
    print_histogram("functions ending before the patch, by their first bytes:", t.short_shapes, 20);
    print_histogram("instructions the decoder refused, by Zydis mnemonic and bytes:", t.unknown_first_bytes, 25);
    print_histogram("unsafe acceptances by fault:", t.unsafe, 10);
    for (const std::string& s : t.unsafe_samples) std::printf("  UNSAFE %s\n", s.c_str());
    return 0;
}
