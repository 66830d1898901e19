// libFuzzer entry: any bytes, as a game executable and as a memory dump,
// through the PE reader, the loader's layout, the packed-file signs and the
// plugin's detection. Built by ./dev fuzz with the address and
// undefined-behaviour sanitizers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "detect/detect.h"
#include "image/image_layout.h"
#include "image/packed.h"
#include "image/pe_headers.h"

namespace {

// Larger images are refused here only to keep each run quick and small.
constexpr std::uint32_t max_fuzzed_image = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    PeHeaders headers;
    if (read_pe_headers(file, headers).empty() && headers.size_of_image <= max_fuzzed_image) {
        packed_reason(file, headers);
        detect(lay_out_file(file, headers));
    }
    std::string note;
    if (!file.empty()) detect(lay_out_dump(file, 0x140000000, note));
    return 0;
}
