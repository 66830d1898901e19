#include "drift/proposal.h"

#include <algorithm>

#include "detect/signature_text.h"
#include "drift/search_threads.h"
#include "image/memory_bytes.h"
#include "image/relocation_fields.h"
#include "scan/counted_places.h"

namespace {

// The lengths tried, as bytes past the request's own length.
constexpr std::size_t extensions[] = {0, 8, 16, 32, 64, 128};
// A shared length shorter than the request's is tried from this on (the
// shortest signature a mod author's tool makes).
constexpr std::size_t min_shared = 16;

// The lengths tried for the request, ascending, none past its limit.
std::vector<std::size_t> lengths_tried(const ProposalRequest& request, std::size_t available) {
    const std::size_t most = request.limit != 0 ? std::min(available, request.limit) : available;
    std::vector<std::size_t> lengths;
    for (std::size_t extension : extensions) lengths.push_back(std::min(most, request.length + extension));
    if (request.shared != 0 && request.shared >= std::min(min_shared, request.length)) {
        lengths.push_back(std::min(most, request.shared));
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// One pass over memory for the requests asked: with their loose bytes open,
// or with only the moving fields open.
void propose_in_one_pass(std::vector<ProposalRequest>& requests, const std::vector<std::size_t>& asked, bool with_loose,
                         const MemorySource& memory, const ImageSpan& image) {
    std::vector<Pattern> patterns;
    std::vector<std::size_t> request_of;
    for (std::size_t r : asked) {
        const ProposalRequest& request = requests[r];
        std::vector<std::uint8_t> scratch;
        const std::span<const std::uint8_t> bytes =
            bytes_at(memory, request.address, request.length + extensions[std::size(extensions) - 1], scratch);
        // Decoded past the last length, so that a field cut by it is still known as one.
        const std::vector<bool> fields = relocation_fields(bytes, image);
        for (std::size_t length : lengths_tried(request, bytes.size())) {
            if (length == 0) continue;
            Pattern pattern(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            for (std::size_t i = 0; i < length; ++i) {
                if (fields[i] || (with_loose && i < request.loose.size() && request.loose[i])) pattern[i] = wildcard_byte;
            }
            while (!pattern.empty() && pattern.back() == wildcard_byte) pattern.pop_back();
            if (pattern.empty()) continue;
            if (!patterns.empty() && request_of.back() == r && patterns.back() == pattern) continue;
            patterns.push_back(std::move(pattern));
            request_of.push_back(r);
        }
    }
    if (patterns.empty()) return;
    // A second match already rules a pattern out, a place where the plugin
    // would take it for a hooked copy of the function too.
    const std::vector<std::vector<std::uint64_t>> matches =
        find_counted_places(patterns, memory, 2, search_threads(memory));
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        ProposalRequest& request = requests[request_of[p]];
        if (!request.proposed.empty()) continue;  // a shorter one was unique
        if (matches[p].size() == 1 && matches[p].front() == request.address) request.proposed = signature_text(patterns[p]);
    }
}

}  // namespace

void propose_signatures(std::vector<ProposalRequest>& requests, const MemorySource& memory) {
    // The image's headers lie at the start of its first region (a laid-out
    // file, a dump, the running module).
    const ImageSpan image = memory.regions.empty() ? ImageSpan{} : image_span(memory, memory.regions.front().address);
    std::vector<std::size_t> all(requests.size());
    for (std::size_t r = 0; r < requests.size(); ++r) all[r] = r;
    propose_in_one_pass(requests, all, true, memory, image);
    // A second pass only for those whose loose bytes left them found elsewhere too.
    std::vector<std::size_t> again;
    for (std::size_t r = 0; r < requests.size(); ++r) {
        if (requests[r].proposed.empty() && requests[r].loose_if_unique) again.push_back(r);
    }
    if (!again.empty()) propose_in_one_pass(requests, again, false, memory, image);
}
