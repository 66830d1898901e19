#include "drift/code_alignment.h"

#include <algorithm>
#include <cstring>

#include "drift/fingerprint.h"
#include "hook/decoder.h"

namespace {

struct Decoded {
    std::size_t at = 0;
    std::size_t length = 0;
    std::uint32_t form = 0;
};

// The code's instructions from its first byte, up to the first that does
// not decode or would end past the code.
std::vector<Decoded> decode_all(std::span<const std::uint8_t> code) {
    std::vector<Decoded> out;
    std::size_t at = 0;
    while (at < code.size() && out.size() < max_aligned_instructions) {
        decoder::Instruction i;
        if (decoder::decode(code.data() + at, code.size() - at, i) != decoder::Status::ok) break;
        out.push_back({at, i.length, instruction_class(i)});
        at += i.length;
    }
    return out;
}

std::size_t end_of(const std::vector<Decoded>& code) { return code.empty() ? 0 : code.back().at + code.back().length; }

// A pair's worth in the alignment: a pair alike in form counts above any
// number of pairs the same to the byte, which only choose among the runs of
// equal length.
constexpr std::uint32_t alike_worth = 2 * max_aligned_instructions;

}  // namespace

CodeAlignment align_code(std::span<const std::uint8_t> old_code, std::span<const std::uint8_t> new_code) {
    const std::vector<Decoded> a = decode_all(old_code);
    const std::vector<Decoded> b = decode_all(new_code);
    auto worth = [&](std::size_t i, std::size_t j) -> std::uint32_t {
        if (a[i].form != b[j].form) return 0;
        const bool same = a[i].length == b[j].length &&
                          std::memcmp(old_code.data() + a[i].at, new_code.data() + b[j].at, a[i].length) == 0;
        return alike_worth + (same ? 1 : 0);
    };
    // best[i][j]: the worth of the best alignment of a from i and b from j.
    const std::size_t width = b.size() + 1;
    std::vector<std::uint32_t> best((a.size() + 1) * width, 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            const std::uint32_t w = worth(i, j);
            std::uint32_t v = std::max(best[(i + 1) * width + j], best[i * width + j + 1]);
            if (w != 0) v = std::max(v, w + best[(i + 1) * width + j + 1]);
            best[i * width + j] = v;
        }
    }
    CodeAlignment out;
    std::size_t old_at = 0, new_at = 0;  // where the steps so far end
    auto add = [&](StepKind kind, std::size_t old_begin, std::size_t old_length, std::size_t new_begin,
                   std::size_t new_length) {
        out.steps.push_back({kind, old_begin, old_length, new_begin, new_length});
        old_at = old_begin + old_length;
        new_at = new_begin + new_length;
    };
    // The instructions of each between two aligned pairs, paired in order
    // as changed, the rest inserted or removed.
    std::vector<std::size_t> old_between, new_between;
    auto flush = [&]() {
        for (std::size_t k = 0; k < std::max(old_between.size(), new_between.size()); ++k) {
            const bool has_old = k < old_between.size();
            const bool has_new = k < new_between.size();
            const std::size_t o = has_old ? old_between[k] : 0;
            const std::size_t n = has_new ? new_between[k] : 0;
            if (has_old && has_new) add(StepKind::changed, a[o].at, a[o].length, b[n].at, b[n].length);
            else if (has_old) add(StepKind::removed, a[o].at, a[o].length, new_at, 0);
            else add(StepKind::inserted, old_at, 0, b[n].at, b[n].length);
        }
        old_between.clear();
        new_between.clear();
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size()) {
            const std::uint32_t w = worth(i, j);
            if (w != 0 && best[i * width + j] == w + best[(i + 1) * width + j + 1]) {
                flush();
                const bool kept = a[i].length == b[j].length;
                add(kept ? StepKind::kept : StepKind::changed, a[i].at, a[i].length, b[j].at, b[j].length);
                ++i;
                ++j;
                continue;
            }
        }
        if (j == b.size() || (i < a.size() && best[(i + 1) * width + j] >= best[i * width + j + 1])) {
            old_between.push_back(i++);
        } else {
            new_between.push_back(j++);
        }
    }
    flush();
    const std::size_t old_end = end_of(a);
    const std::size_t new_end = end_of(b);
    if (old_end < old_code.size() || new_end < new_code.size()) {
        add(StepKind::rest, old_end, old_code.size() - old_end, new_end, new_code.size() - new_end);
    }
    out.shared = new_code.size();
    for (const CodeStep& step : out.steps) {
        if (step.old_length != step.new_length) {
            out.shared = step.new_begin;
            break;
        }
    }
    return out;
}
