#include "drift/reference_input.h"

#include "image/pe_headers.h"

std::string ReferenceInput::map(const std::filesystem::path& path) {
    std::string error = mapped_.open(path, max_image_size);
    if (!error.empty()) return error;
    Progress progress(mapped_.bytes().size(), progress_min_bytes);
    mapped_.load(progress);
    return {};
}

std::string ReferenceInput::open_file(const std::filesystem::path& path) {
    std::string error = map(path);
    if (!error.empty()) return error;
    PeHeaders headers;
    error = read_pe_headers(mapped_.bytes(), headers);
    if (!error.empty()) return error;
    image_ = lay_out_file(mapped_.bytes(), headers);
    memory_ = image_memory(image_);
    return {};
}

std::string ReferenceInput::open_dump(const std::filesystem::path& path, std::uint64_t base) {
    std::string error = map(path);
    if (!error.empty()) return error;
    if (mapped_.bytes().empty()) return "the dump is empty";
    std::string headers_error;
    image_ = lay_out_dump(mapped_.bytes(), base, headers_error);
    if (!headers_error.empty()) return "its headers cannot be read (" + headers_error + ")";
    memory_ = image_memory(image_);
    return {};
}
