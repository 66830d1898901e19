#pragma once
// One check of an input whose bytes are in memory (a game executable, or a
// memory dump of one loaded at a base), as the command line runs it: laid
// out, searched with the run's table, and, given the reference, matched
// against it. The fuzzer runs the same.
#include <cstdint>
#include <span>
#include <string>

#include "detect/detect.h"
#include "detect/run_table.h"
#include "drift/reference_match.h"
#include "image/image_layout.h"
#include "report.h"

// Lays the input out: a file as the loader maps it; a dump (is_dump) as it
// is, at the base base_text gives (read as --base is); an executable file
// given as a dump as the file it is, at that base. Fills in what input says
// of it (base, size, packing, version) but for its path. Returns an empty
// string, or the one line that says why it cannot be used.
std::string lay_out_input(std::span<const std::uint8_t> bytes, bool is_dump, const std::string& base_text,
                          LaidOutImage& image, CheckedInput& input);

// The plugin's detection over the laid-out image with the run's table, and
// what the check tells of the rows it would not find (with the reference,
// when one is given).
CheckOutcome check_image(const LaidOutImage& image, const CheckedInput& input, const RunTable& table,
                         const Reference* reference);
