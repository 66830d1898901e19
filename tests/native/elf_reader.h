#pragma once
// A small reader of x86-64 ELF files and static archives of them on disk:
// their function symbols, as a second source of real compiler output for the
// decoder's sweeps (the static libraries of Linux carry the AVX, AVX-512,
// AES and SHA code that Wine's DLLs lack).
#include <string>

#include "pe_reader.h"

namespace elf {

// Loads the ELF file or "ar" archive of ELF objects at path into image.
// Addresses in image are file offsets: every executable section becomes a
// section at its own offset, and every symbol of type FUNC with a size
// becomes a function (duplicates removed).
bool load_image(const std::string& path, pe::Image& image, std::string& error);

}  // namespace elf
