#pragma once
// The reference build of a check: the last executable in which the rows
// matched, or a memory dump of it loaded, laid out as the loader maps it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "drift/reference_match.h"
#include "image/image_layout.h"
#include "image/input_file.h"

class ReferenceInput {
public:
    ReferenceInput() = default;
    ReferenceInput(const ReferenceInput&) = delete;
    ReferenceInput& operator=(const ReferenceInput&) = delete;

    // Maps and lays out an executable. Returns an empty string, or one line
    // saying why it cannot serve (unreadable, not a PE file, not x64).
    std::string open_file(const std::filesystem::path& path);

    // Maps a memory dump of the image loaded at the base that base_text
    // gives (read as --base is); its headers must be those of an x64 image,
    // since its functions are read from them. An executable file given as a
    // dump is laid out as the file it is, at that base.
    std::string open_dump(const std::filesystem::path& path, const std::string& base_text);

    // The same over bytes already in memory, which must outlive this.
    std::string use_file(std::span<const std::uint8_t> bytes);
    std::string use_dump(std::span<const std::uint8_t> bytes, const std::string& base_text);

    Reference reference() const { return {&memory_, image_.base}; }

private:
    std::string map(const std::filesystem::path& path);

    MappedFile mapped_;
    LaidOutImage image_;
    MemorySource memory_;
};
