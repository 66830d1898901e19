#include "image_table.h"

#include <algorithm>
#include <cinttypes>

#include "brambleclock_version.h"

namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%#" PRIx64, value);
    return text;
}

std::string image_line(const CheckedInput& input) {
    std::string line = input.path + ": ";
    line += input.is_dump ? "memory dump of " + hex(input.image_size) + " bytes at base " + hex(input.base)
                          : "PE32+ image of " + hex(input.image_size) + " bytes, preferred base " + hex(input.base);
    line += input.has_version ? "; version: file " + input.file_version + ", product " + input.product_version
                              : "; no version resource";
    if (!input.packed_reason.empty()) line += "; looks packed: " + input.packed_reason + " (check the running game)";
    if (!input.dump_note.empty()) line += "; its headers cannot be read (" + input.dump_note + ")";
    return line;
}

// What one row gave in one image.
std::string cell(const CheckedImage& image, const CheckRow& row) {
    if (!row.searched) return "not scanned";
    if (row.matches == 1) {
        const std::uint64_t address = image.input.base + row.offset;
        return std::string(row.hooked ? "hooked " : "") + hex(address) + " (" + std::to_string(address) + ")";
    }
    // The method was chosen without it.
    const char* method = method_name(image.outcome.method);
    return method != nullptr ? "not needed by " + std::string(method) : std::to_string(row.matches) + " matches";
}

}  // namespace

void print_image_table(std::FILE* out, const std::vector<CheckedImage>& images) {
    std::fprintf(out, "brambleclock-check %s\n", BRAMBLECLOCK_VERSION);
    if (images.empty()) return;
    if (!images.front().input.table_line.empty()) std::fprintf(out, "%s\n", images.front().input.table_line.c_str());
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::fprintf(out, "image %zu  %s\n", i + 1, image_line(images[i].input).c_str());
    }
    // Every image was searched with the same table: its rows are the same in each.
    const std::vector<CheckRow>& rows = images.front().outcome.rows;
    std::vector<std::vector<std::string>> cells(images.size());
    std::vector<std::size_t> width(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        cells[i].push_back("image " + std::to_string(i + 1));
        for (const CheckRow& row : images[i].outcome.rows) cells[i].push_back(cell(images[i], row));
        const char* method = method_name(images[i].outcome.method);
        cells[i].push_back(method != nullptr ? method : "none");
        for (const std::string& c : cells[i]) width[i] = std::max(width[i], c.size());
    }
    const auto line = [&](const char* label, std::size_t at) {
        std::string text;
        char head[32];
        std::snprintf(head, sizeof head, "%-17s", label);
        text += head;
        for (std::size_t i = 0; i < images.size(); ++i) {
            std::string c = cells[i][at];
            if (i + 1 < images.size()) c.resize(width[i] + 3, ' ');
            text += c;
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    std::fputc('\n', out);
    line("", 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        line(rows[r].signature->name, r + 1);
        std::fprintf(out, "%17s%s%s\n", "", rows[r].signature->text, rows[r].given ? "  (given with --signature)" : "");
    }
    line("method", rows.size() + 1);
    std::fputc('\n', out);
    std::string without;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].outcome.method == LoadMethod::None) without += (without.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    if (without.empty()) {
        std::fprintf(out, "every image: the plugin would find a load method with this table\n");
    } else {
        std::fprintf(out, "no load method in image%s %s: the plugin would leave that game unchanged\n",
                     without.find(',') == std::string::npos ? "" : "s", without.c_str());
    }
    std::fprintf(out, "(for the nearest places and proposed signatures of a row not found once, check that image alone)\n");
}

void print_json_images(std::FILE* out, const std::vector<CheckedImage>& images) {
    std::fprintf(out, "{\"schema\": %d, \"images\": [\n", json_schema);
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (i > 0) std::fprintf(out, ",\n");
        print_json(out, images[i].input, images[i].outcome);
    }
    std::fprintf(out, "]}\n");
}
