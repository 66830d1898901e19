#pragma once
// Several images checked in one run (the last build that worked and the new
// one, say): one table of the rows against the images, so that a maintainer
// sees at once whether a table serves them all.
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

struct CheckedImage {
    CheckedInput input;
    CheckOutcome outcome;  // the rows of the run's table, without candidates
};

// The table in text: each image named, then per row its result in each
// image, then each image's method.
void print_image_table(std::FILE* out, const std::vector<CheckedImage>& images);

// The answer for each image as print_json writes it, in one object:
// {"images": [...]}.
void print_json_images(std::FILE* out, const std::vector<CheckedImage>& images);
