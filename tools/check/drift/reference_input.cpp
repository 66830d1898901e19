#include "drift/reference_input.h"

#include "image/dump_base.h"
#include "image/pe_headers.h"

std::string ReferenceInput::map(const std::filesystem::path& path) {
    std::string error = mapped_.open(path, max_image_size);
    if (!error.empty()) return error;
    Progress progress(mapped_.bytes().size(), progress_min_bytes);
    mapped_.load(progress);
    return {};
}

std::string ReferenceInput::open_file(const std::filesystem::path& path) {
    const std::string error = map(path);
    return error.empty() ? use_file(mapped_.bytes()) : error;
}

std::string ReferenceInput::open_dump(const std::filesystem::path& path, const std::string& base_text) {
    std::uint64_t base = 0;
    // The number first, before the file is read; its end once its size is known.
    if (!parse_base(base_text, base)) return read_dump_base(base_text, 0, base);
    const std::string error = map(path);
    return error.empty() ? use_dump(mapped_.bytes(), base_text) : error;
}

std::string ReferenceInput::use_file(std::span<const std::uint8_t> bytes) {
    PeHeaders headers;
    const std::string error = read_pe_headers(bytes, headers);
    if (!error.empty()) return error;
    image_ = lay_out_file(bytes, headers);
    memory_ = image_memory(image_);
    return {};
}

std::string ReferenceInput::use_dump(std::span<const std::uint8_t> bytes, const std::string& base_text) {
    if (bytes.empty()) return "the dump is empty";
    std::uint64_t base = 0;
    std::string error = read_dump_base(base_text, bytes.size(), base);
    if (!error.empty()) return error;
    PeHeaders headers;
    if (is_executable_file(bytes, headers)) {
        error = read_dump_base(base_text, headers.size_of_image, base);
        if (!error.empty()) return error;
        headers.image_base = base;
        image_ = lay_out_file(bytes, headers);
    } else {
        std::string headers_error;
        image_ = lay_out_dump(bytes, base, headers_error);
        if (!headers_error.empty()) return "its headers cannot be read (" + headers_error + ")";
    }
    memory_ = image_memory(image_);
    return {};
}
