// libFuzzer entry: any bytes through the whole check, as the command line
// runs it, each input in every way it can be given: as a game executable
// (text answer), as a memory dump (JSON answer), and as the reference of
// itself, as a file and as a dump. An input holding fuzz_separator is also
// taken as a reference (the bytes before it) and the image checked against
// it (the bytes after). Built by ./dev fuzz with the address and
// undefined-behaviour sanitizers, run with a memory limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "detect/run_table.h"
#include "drift/reference_input.h"
#include "image/pe_headers.h"
#include "input_check.h"
#include "report.h"

namespace {

constexpr std::string_view fuzz_separator = "BRAMBLE|";
// Larger images are left out only to keep each run quick: their zero-filled
// stretches take a scan's time, not memory (the memory cases of ./dev bench
// and the tests' hostile files cover them).
constexpr std::uint64_t max_fuzzed_image = 64u << 20;
constexpr const char* fuzzed_base = "0x7ff6a0000000";

// Writes the answer where nothing keeps it, as the tool writes it to its
// standard output.
template <typename Write>
void answer(Write&& write) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) return;
    write(out);
    std::fclose(out);
    std::free(text);
}

void check(std::span<const std::uint8_t> bytes, bool is_dump, bool json, const Reference* reference) {
    const RunTable table;
    LaidOutImage image;
    CheckedInput input;
    input.path = "fuzzed";
    const std::string error = lay_out_input(bytes, is_dump, fuzzed_base, image, input);
    if (!error.empty()) {
        if (json) answer([&](std::FILE* out) { print_json_error(out, input.path, error); });
        return;
    }
    if (image.size > max_fuzzed_image) return;
    const CheckOutcome outcome = check_image(image, input, table, reference);
    answer([&](std::FILE* out) {
        if (json) print_json(out, input, outcome);
        else print_text(out, input, outcome);
    });
}

// The reference from bytes, laid out, when it can serve and is small enough.
bool open_reference(ReferenceInput& reference, std::span<const std::uint8_t> bytes, bool is_dump) {
    const std::string error = is_dump ? reference.use_dump(bytes, fuzzed_base) : reference.use_file(bytes);
    if (!error.empty()) return false;
    std::uint64_t size = 0;
    for (const ScanRegion& region : reference.reference().memory->regions) size += region.size;
    return size <= max_fuzzed_image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    PeHeaders headers;
    read_mapped_pe_headers(bytes, headers);
    check(bytes, false, false, nullptr);
    check(bytes, true, true, nullptr);
    for (const bool reference_is_dump : {false, true}) {
        ReferenceInput reference;
        if (!open_reference(reference, bytes, reference_is_dump)) continue;
        const Reference old = reference.reference();
        check(bytes, false, reference_is_dump, &old);
    }
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t at = all.find(fuzz_separator);
    if (at != std::string_view::npos) {
        ReferenceInput reference;
        if (open_reference(reference, bytes.first(at), false)) {
            const Reference old = reference.reference();
            const std::span<const std::uint8_t> now = bytes.subspan(at + fuzz_separator.size());
            check(now, false, true, &old);
            check(now, false, false, &old);
        }
    }
    return 0;
}
