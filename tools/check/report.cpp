/*
 * Turns a finished signature check into its printed answer, as text for a person or as one JSON
 * object for a script. Both printers read the same CheckedInput and CheckOutcome and change
 * neither. They write in one pass: what was checked, then an entry for each signature row, then
 * the chosen load method and what the proposals would change. Helpers either return a piece of
 * text or write whole lines to the stream. Text that enters the JSON from outside goes through
 * json_string first, so a quote or backslash in a path cannot end its string early.
 */
#include "report.h"

#include <algorithm>
#include <cinttypes>

#include "brambleclock_version.h"
#include "detect/signature_text.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as malformed. The caller keeps at below
    // text.size(), so the subtraction cannot wrap.
    if (length == 0 || text.size() - at < length) return 0;
    // The shift leaves a mask for the lead's payload bits: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. With C3 A9 the code starts as 3, and the next byte makes it 3 << 6 | 0x29,
    // which is 0xE9.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    // A code must not be spelled longer than it needs: E0 80 AF decodes to 0x2F and is refused,
    // because three bytes start at 0x800. Two bytes need no test, as a lead of C2 already gives at
    // least 0x80.
    const bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    // 0x10FFFF is the last code point, so F4 90 80 80, which gives 0x110000, is refused. The range
    // D800 to DFFF is reserved for UTF-16 surrogates and names no character.
    if (!shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// A JSON string of the text; a byte that is not part of well-formed UTF-8
// (a path given in another encoding) becomes U+FFFD.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The ranges are tested on the unsigned value, since a plain char may be negative for
        // bytes from 0x80 up and would then count as a control character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else if (u < 0x80) {
            out += c;
        } else if (const std::size_t length = utf8_length(text, i)) {
            out.append(text, i, length);
            // The loop's own ++i steps over the last byte, so a three-byte sequence adds 2 here.
            i += length - 1;
        } else {
            // One byte is replaced and the scan goes on at the next, so two stray bytes in a row
            // give two replacement characters.
            out += "\\ufffd";
        }
    }
    return out + "\"";
}

const char* plural(std::size_t count) { return count == 1 ? "match" : "matches"; }

std::string differences_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " difference" : " differences");
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The found bytes with what differs marked: [C8] a changed byte, [+90] an
// inserted one, [-] where a pattern byte is missing. The marks are no part
// of the grammar, so the text still reads as the bytes found.
std::string marked_text(const Candidate& c) {
    std::string out;
    // An index into c.removed, whose positions must be in ascending order: an entry lower than the
    // current i would never match and would hold back the ones after it.
    std::size_t removed = 0;
    auto word = [&](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
    // Runs one step past the last byte, so that a pattern byte missing at the end is marked too.
    // With three found bytes and removed positions 1 and 3 the words are byte, [-], byte, byte,
    // [-].
    for (std::size_t i = 0; i <= c.found.size(); ++i) {
        while (removed < c.removed.size() && c.removed[removed] == i) {
            word("[-]");
            ++removed;
        }
        if (i == c.found.size()) break;
        const std::string byte = signature_text(std::span<const std::uint8_t>(&c.found[i], 1));
        // inserted and changed are indexed like found and need an entry for each of its bytes. A
        // byte flagged in both is shown as inserted.
        if (c.inserted[i]) word("[+" + byte + "]");
        else if (c.changed[i]) word("[" + byte + "]");
        else word(byte);
    }
    return out;
}

// A proposal is shown when there is one. Without it, an empty signature means that nothing unique
// could be made from the bytes; otherwise the signature that does work is shown with the reason
// why it is not proposed.
void print_proposed(std::FILE* out, const Candidate& c) {
    if (!c.proposed.empty()) {
        std::fprintf(out, "%19sproposed %s\n", "", c.proposed.c_str());
    } else if (c.signature.empty()) {
        std::fprintf(out, "%19sproposed none: no signature from these bytes is found here alone\n", "");
    } else {
        std::fprintf(out, "%19sno confident proposal (%s); found here alone by %s\n", "", c.no_proposal_reason.c_str(),
                     c.signature.c_str());
    }
}

// Three decimals, in the text and the JSON alike, so a margin of 0.0004 reads as 0.000.
std::string score_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Whether a candidate's signature also finds the reference's function.
std::string in_reference_text(const Candidate& c) {
    if (c.finds_reference_function) return "also finds the reference's function";
    // Asked for only when reference_searched is set, as the count is worded as the result of a
    // search. A single match at another place is told apart from no match and from several,
    // because each fails for a different reason.
    std::string why = c.reference_matches == 0   ? "no match there"
                      : c.reference_matches == 1 ? "its one match there is another place"
                                                 : "it matches there more than once";
    const std::string shared = c.shared_bytes == 0 ? "the builds differ from its first instruction"
                                                   : "the builds share its first " + std::to_string(c.shared_bytes) +
                                                         (c.shared_bytes == 1 ? " byte" : " bytes");
    return "does not find the reference's function (" + why + "; " + shared + ")";
}

// A candidate like the reference's function: its likeness and the evidence.
void print_reference_candidate(std::FILE* out, const CheckedInput& input, const Candidate& c, bool first) {
    std::fprintf(out, "%17s%s: offset %#" PRIx64 ", address %#" PRIx64 ", similarity %s", "", first ? "likest" : "then",
                 c.offset, input.base + c.offset, score_text(c.score).c_str());
    // Only the leading candidate is given a margin, here and in json_candidates.
    if (first) std::fprintf(out, ", margin %s", score_text(c.margin).c_str());
    std::fprintf(out, "%s\n", c.function_start ? ", a function start" : "");
    std::fprintf(out, "%19sevidence %s\n", "", c.evidence.c_str());
    std::fprintf(out, "%19sfound    %s\n", "", marked_text(c).c_str());
    print_proposed(out, c);
    if (c.reference_searched) std::fprintf(out, "%19s%s\n", "", in_reference_text(c).c_str());
}

void print_candidates(std::FILE* out, const CheckedInput& input, const CheckRow& row) {
    const RowCandidates& near = row.near;
    if (!near.reference_note.empty()) std::fprintf(out, "%17snote: %s\n", "", near.reference_note.c_str());
    // The first candidate's basis decides for the whole list, so the candidates of a row are taken
    // to share one basis. The test comes before the count of matches: a row with several matches
    // and reference candidates is listed by likeness, not match by match.
    if (!near.candidates.empty() && near.candidates.front().basis == "reference") {
        std::fprintf(out, "%17sby likeness to its function in the reference:\n", "");
        for (std::size_t i = 0; i < near.candidates.size(); ++i) {
            print_reference_candidate(out, input, near.candidates[i], i == 0);
        }
        return;
    }
    if (row.matches > 1) {
        for (const Candidate& c : near.candidates) {
            std::fprintf(out, "%17smatch at offset %#" PRIx64 ", address %#" PRIx64 " (%" PRIu64 ")%s\n", "", c.offset,
                         input.base + c.offset, input.base + c.offset, c.function_start ? ", a function start" : "");
            print_proposed(out, c);
        }
        // The comparison keeps the unsigned subtraction from wrapping. With 12 matches and 5
        // candidates listed, the line says 7 more.
        if (row.matches > near.candidates.size()) {
            std::fprintf(out, "%17s(%zu more matches not listed)\n", "", row.matches - near.candidates.size());
        }
        return;
    }
    // From here on the row has no match, or a single one that came with candidates, since
    // print_text does not call this for a single match without them.
    if (near.candidates.empty()) {
        std::fprintf(out, "%17sno place keeps three quarters of its fixed bytes\n", "");
    }
    for (std::size_t i = 0; i < near.candidates.size(); ++i) {
        const Candidate& c = near.candidates[i];
        std::fprintf(out, "%17s%s: offset %#" PRIx64 ", address %#" PRIx64 ", %s%s\n", "", i == 0 ? "nearest" : "then",
                     c.offset, input.base + c.offset, differences_text(c.differences).c_str(),
                     c.function_start ? ", a function start" : "");
        std::fprintf(out, "%19sfound    %s\n", "", marked_text(c).c_str());
        print_proposed(out, c);
    }
    // tied may count more candidates than are listed: 9 tied with 5 listed adds "(4 not listed)".
    // A tie needs at least one listed candidate, because the number of differences is read from
    // the first.
    if (near.tied > 1) {
        std::fprintf(out, "%17s%zu candidates tie with %s: none is the single best", "", near.tied,
                     differences_text(near.candidates.front().differences).c_str());
        if (near.tied > near.candidates.size()) std::fprintf(out, " (%zu not listed)", near.tied - near.candidates.size());
        std::fputs("\n", out);
    }
    if (near.cut_short) {
        std::fprintf(out, "%17snote: a piece of the signature occurs so often that not every place was looked at\n", "");
    }
}

// A count of the evidence: whole numbers as such, shares to a few digits.
std::string count_text(double value) {
    // Four significant digits: 12 prints as 12, and 0.66667 as 0.6667.
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// The evidence as one object per feature, each with its score and counts.
std::string json_evidence(const std::vector<EvidenceFeature>& features) {
    std::string out = "{";
    for (const EvidenceFeature& f : features) {
        // The opening brace is already in out, so a size above 1 means that a feature was written
        // before and a comma is due. The counts stand beside the score in the same object, so a
        // count named score would repeat that key.
        out += (out.size() > 1 ? ", " : "") + json_string(f.name) + ": {\"score\": " + score_text(f.score);
        for (const auto& [name, value] : f.counts) out += ", " + json_string(name) + ": " + count_text(value);
        out += "}";
    }
    return out + "}";
}

std::string json_candidates(const CheckedInput& input, const CheckRow& row) {
    // The result starts with a comma because it continues the row object that print_json has
    // opened and closes afterwards.
    std::string out;
    char number[64];
    // Written only for a searched row with several matches; a single match gets its offset field
    // from print_json instead.
    if (row.searched && row.matches > 1) {
        out += ", \"match_offsets\": [";
        for (std::size_t i = 0; i < row.near.match_offsets.size(); ++i) {
            std::snprintf(number, sizeof number, "%s%" PRIu64, i == 0 ? "" : ", ", row.near.match_offsets[i]);
            out += number;
        }
        out += "]";
    }
    out += ", \"candidates\": [";
    for (std::size_t i = 0; i < row.near.candidates.size(); ++i) {
        const Candidate& c = row.near.candidates[i];
        std::snprintf(number, sizeof number, "%s{\"offset\": %" PRIu64 ", \"address\": %" PRIu64, i == 0 ? "" : ", ",
                      c.offset, input.base + c.offset);
        out += number;
        out += ", \"differences\": " + std::to_string(c.differences);
        out += std::string(", \"function_start\": ") + (c.function_start ? "true" : "false");
        // found holds the plain bytes and marked the same bytes with the marks of marked_text, so
        // a script that wants the bytes has no marks to strip.
        out += ", \"found\": " + json_string(signature_text(c.found));
        out += ", \"marked\": " + json_string(marked_text(c));
        out += ", \"basis\": " + json_string(c.basis) + ", \"score\": " + score_text(c.score);
        if (i == 0) out += ", \"margin\": " + score_text(c.margin);
        if (!c.features.empty()) out += ", \"evidence\": " + json_evidence(c.features);
        // These fields appear only for candidates found by likeness to the reference. in_reference
        // is null when the reference was not searched, which a script can tell apart from a search
        // with zero matches.
        if (c.basis == "reference") {
            out += ", \"shared_bytes\": " + std::to_string(c.shared_bytes);
            out += ", \"in_reference\": ";
            out += c.reference_searched ? "{\"matches\": " + std::to_string(c.reference_matches) +
                                              ", \"finds_function\": " + (c.finds_reference_function ? "true" : "false") + "}"
                                        : std::string("null");
        }
        out += ", \"signature\": " + (c.signature.empty() ? std::string("null") : json_string(c.signature));
        out += ", \"proposed\": " + (c.proposed.empty() ? std::string("null") : json_string(c.proposed));
        // The reason is present exactly when proposed is null. An empty one is replaced by a
        // general sentence, the counterpart of the "proposed none" line in print_proposed.
        if (c.proposed.empty()) {
            const std::string why = c.no_proposal_reason.empty() ? std::string("no signature from its bytes is found there alone")
                                                                 : c.no_proposal_reason;
            out += ", \"no_proposal_reason\": " + json_string(why);
        }
        out += "}";
    }
    out += "]";
    if (!row.near.reference_note.empty()) out += ", \"reference_note\": " + json_string(row.near.reference_note);
    return out;
}

std::string hex_text(std::uint64_t value) {
    char text[32];
    // The # flag adds the prefix, so 8000 becomes 0x1f40, but zero stays a plain 0.
    std::snprintf(text, sizeof text, "%#" PRIx64, value);
    return text;
}

// How a hooked match is named: by whom, where the check can tell.
std::string hooked_text(const CheckRow& row) {
    if (row.hooked_by.empty()) return " (hooked: found behind a jump)";
    // With hooked_by A and hooked_under B this reads "hooked by A, over B's hook"; an empty
    // hooked_under drops the second part.
    return " (hooked by " + row.hooked_by + (row.hooked_under.empty() ? "" : ", over " + row.hooked_under + "'s hook") + ")";
}

// One line on the hooked places of a running game: how many the copy holds
// restored, and each one it does not, with why.
std::string hooks_line(const CheckedInput& input) {
    // Each hook goes into exactly one of the two lists. With three hooks and one of them not
    // restored, the line says 2 of 3, names the two, and then gives the third with its address and
    // the reason.
    std::vector<std::string> restored, left;
    for (const CheckedInput::Hook& hook : input.hooks) {
        // A hook without a function name is called by its address, so that it can still be found.
        const std::string name = hook.name.empty() ? "the place at " + hex_text(hook.address) : hook.name;
        const std::string whose =
            hook.hooked_by + "'s" + (hook.hooked_under.empty() ? "" : " over " + hook.hooked_under + "'s");
        if (hook.restored) {
            restored.push_back(name + " (" + whose + ")");
        } else {
            left.push_back(name + " at " + hex_text(hook.address) + " (" + whose + "; " + hook.why_not + ")");
        }
    }
    std::string line = "hooks undone: " + std::to_string(restored.size()) + " of " + std::to_string(input.hooks.size()) +
                       " hooked places restored to their bytes before the hooks";
    if (!restored.empty()) line += ": " + joined(restored);
    if (!left.empty()) line += "; not restored: " + joined(left);
    return line;
}

// The first lines of a check of the running game: the process, the hooks
// undone, and the saved image with the command that checks it offline.
void print_process_lines(std::FILE* out, const CheckedInput& input) {
    std::fprintf(out, "process %s, id %" PRIu32 ", main module %s at base %#" PRIx64 ", %#" PRIx64 " bytes\n",
                 input.process_name.c_str(), input.pid, input.module_path.c_str(), input.base, input.image_size);
    if (!input.plugin_note.empty()) std::fprintf(out, "note: %s\n", input.plugin_note.c_str());
    if (!input.hooks.empty()) std::fprintf(out, "%s\n", hooks_line(input).c_str());
    if (!input.saved_image.empty()) {
        // One restored hook is enough for the wording "with the hooks undone"; with none restored
        // the image is only said to be as read.
        const bool undone = std::any_of(input.hooks.begin(), input.hooks.end(),
                                        [](const CheckedInput::Hook& hook) { return hook.restored; });
        std::fprintf(out, "saved the image as read%s to %s; check it again offline with:\n  %s\n",
                     undone ? ", with the hooks undone," : "", input.saved_image.c_str(), input.offline_command.c_str());
    }
}

void print_version_line(std::FILE* out, const CheckedInput& input) {
    if (input.has_version) {
        std::fprintf(out, "version: file %s, product %s\n", input.file_version.c_str(), input.product_version.c_str());
    } else {
        std::fprintf(out, "version: the executable has no version resource\n");
    }
}

// The version fields, and for a process what it is; each line ends in a comma.
void print_json_process(std::FILE* out, const CheckedInput& input) {
    // For a process, hooks and plugin_note are written even when there is nothing to tell, as an
    // empty list and null, while saved_image is left out when no image was saved.
    if (input.is_process) {
        std::fprintf(out, " \"process\": {\"name\": %s, \"id\": %" PRIu32 ", \"module_path\": %s},\n",
                     json_string(input.process_name).c_str(), input.pid, json_string(input.module_path).c_str());
        std::string hooks;
        for (const CheckedInput::Hook& hook : input.hooks) {
            // A missing name or hooked_under becomes null, not an empty string. why_not carries
            // text only for a hook that was not restored.
            hooks += std::string(hooks.empty() ? "" : ", ") + "{\"name\": " +
                     (hook.name.empty() ? std::string("null") : json_string(hook.name)) +
                     ", \"address\": " + std::to_string(hook.address) + ", \"hooked_by\": " + json_string(hook.hooked_by) +
                     ", \"hooked_under\": " + (hook.hooked_under.empty() ? std::string("null") : json_string(hook.hooked_under)) +
                     ", \"restored\": " + (hook.restored ? "true" : "false") + ", \"why_not\": " +
                     (hook.restored ? std::string("null") : json_string(hook.why_not)) + "}";
        }
        std::fprintf(out, " \"hooks\": [%s], \"plugin_note\": %s,\n", hooks.c_str(),
                     input.plugin_note.empty() ? "null" : json_string(input.plugin_note).c_str());
        if (!input.saved_image.empty()) {
            std::fprintf(out, " \"saved_image\": {\"path\": %s, \"command\": %s},\n",
                         json_string(input.saved_image).c_str(), json_string(input.offline_command).c_str());
        }
    }
    // Without a version resource both fields are null, so a script can tell that apart from a
    // resource whose field is empty.
    const auto field = [&](const std::string& value) {
        return input.has_version ? json_string(value) : std::string("null");
    };
    std::fprintf(out, " \"file_version\": %s, \"product_version\": %s,\n", field(input.file_version).c_str(),
                 field(input.product_version).c_str());
}

// True when the chosen method's rows (every slot it needs) each matched
// once: the proposals then change nothing a user needs.
bool needed_rows_found(const CheckOutcome& outcome) {
    std::vector<const char*> needed;
    // These names must equal the signature names of the rows, which are compared as text below. A
    // method added without a case here would leave needed empty and make the function return true;
    // a name that no row carries makes it return false.
    switch (outcome.method) {
        case LoadMethod::Mhr: needed = {"PathToHash", "CheckFileInPak", "loadFile", "_CloseHandle", "reqPlayer"}; break;
        case LoadMethod::MhrAlt2: needed = {"PathToHash"}; break;
        case LoadMethod::Dmc5: needed = {"LookForPathInPAK"}; break;
        case LoadMethod::None: return false;
    }
    for (const char* name : needed) {
        const bool found = std::any_of(outcome.rows.begin(), outcome.rows.end(), [&](const CheckRow& row) {
            return row.searched && row.matches == 1 && std::string(row.signature->name) == name;
        });
        if (!found) return false;
    }
    return true;
}

}  // namespace

void print_text(std::FILE* out, const CheckedInput& input, const CheckOutcome& outcome) {
    if (input.is_process) print_process_lines(out, input);
    std::fprintf(out, "brambleclock-check %s\n", BRAMBLECLOCK_VERSION);
    // The kinds are tested in a fixed order, process, dump, then a file given as a dump, so one
    // input gets one heading even if several flags are set.
    if (input.is_process) {
        // Named on the first line.
    } else if (input.is_dump) {
        std::fprintf(out, "%s: memory dump of %#" PRIx64 " bytes at base %#" PRIx64 "\n", input.path.c_str(),
                     input.image_size, input.base);
        if (!input.dump_note.empty()) {
            std::fprintf(out, "note: its headers cannot be read (%s); the whole dump is searched as one region\n",
                         input.dump_note.c_str());
        }
    } else if (input.file_given_as_dump) {
        std::fprintf(out,
                     "%s: PE32+ image of %#" PRIx64 " bytes at base %#" PRIx64
                     "; given as a memory dump, but an executable file: laid out as Windows loads it\n",
                     input.path.c_str(), input.image_size, input.base);
    } else {
        std::fprintf(out, "%s: PE32+ image of %#" PRIx64 " bytes, preferred base %#" PRIx64 "\n", input.path.c_str(),
                     input.image_size, input.base);
    }
    print_version_line(out, input);
    if (!input.table_line.empty()) std::fprintf(out, "%s\n", input.table_line.c_str());
    // This note must stay above the method line, which points back to it with "see the note
    // above".
    if (!input.packed_reason.empty()) {
        // Cuts the path after its last slash of either kind. Without a slash find_last_of returns
        // npos, and npos + 1 wraps to 0, so the whole path is kept.
        const std::string exe = input.path.substr(input.path.find_last_of("\\/") + 1);
        std::fprintf(out,
                     "note: the file looks packed: %s. Its code may only be complete at run time: check the running "
                     "game instead (start it, then double-click the check, or run brambleclock-check --process %s); "
                     "a maintainer also keeps its image with --save-image FILE.\n",
                     input.packed_reason.c_str(), exe.c_str());
    }
    std::fputc('\n', out);
    // Null when no method was chosen. In the rows below, a method changes how a row without a
    // single match is worded: as not needed, instead of as a bare count.
    const char* method = method_name(outcome.method);
    for (const CheckRow& row : outcome.rows) {
        // The name is padded to 17 columns. Later lines of the row print an empty string with %17s
        // to start in the same column, and their details use %19s to stand two further in.
        std::fprintf(out, "%-17s", row.signature->name);
        if (!row.searched) {
            std::fprintf(out, "not scanned: an earlier alternative was found\n");
        } else if (row.matches == 1) {
            // The offset counts from the start of the image, and the base is added for the
            // address: offset 0x1000 at base 0x140000000 gives 0x140001000. The decimal form is
            // there to be compared with the log.
            const std::uint64_t address = input.base + row.offset;
            std::fprintf(out, "1 match%s at offset %#" PRIx64 ", address %#" PRIx64 " (in the log: %" PRIu64 ")\n",
                         row.hooked ? hooked_text(row).c_str() : "", row.offset, address, address);
            if (!row.suspicious.empty()) {
                std::fprintf(out, "%17ssuspicious: %s; the plugin would hook this place\n", "", row.suspicious.c_str());
            }
        } else if (method != nullptr) {
            // The method was chosen without it.
            std::fprintf(out, "not needed by %s (%zu %s)\n", method, row.matches, plural(row.matches));
        } else {
            std::fprintf(out, "%zu %s%s\n", row.matches, plural(row.matches),
                         row.matches > 1 ? " (only a single match counts)" : "");
        }
        std::fprintf(out, "%17s%s%s\n", "", row.signature->text, row.given ? "  (given with --signature)" : "");
        // A single match gets the listing only when candidates came with it. The other branch
        // prints the reference note for a single match without candidates; print_candidates writes
        // that note itself, so it is not printed twice.
        if (row.searched && (row.matches != 1 || !row.near.candidates.empty())) {
            print_candidates(out, input, row);
        } else if (row.searched && !row.near.reference_note.empty()) {
            std::fprintf(out, "%17snote: %s\n", "", row.near.reference_note.c_str());
        }
    }
    std::fputc('\n', out);
    if (const char* name = method_name(outcome.method)) {
        std::fprintf(out, "method: %s; the plugin would log \"%s\"\n", name, method_log_line(outcome.method).c_str());
    } else if (!input.packed_reason.empty()) {
        std::fprintf(out, "method: none in the file as it is on disk, whose code looks packed: check the running game "
                          "(see the note above)\n");
    } else {
        std::fprintf(out, "method: none; the plugin would find no load method and would leave the game unchanged\n");
    }
    const ProposalOutcome& with = outcome.with_proposals;
    // json_with_proposals reports the outcome whenever it was tried; the text holds it back once
    // the needed rows are found.
    if (with.tried && !needed_rows_found(outcome)) {
        const char* proposed = method_name(with.method);
        std::string line = std::string("with the proposals: method ") + (proposed ? proposed : "none");
        if (with.taken.empty()) {
            line += ", as no row has a confident proposal";
        } else {
            line += ", if " + joined(with.taken) + " took the best candidate's proposal";
        }
        if (!with.left.empty()) line += "; left as they are: " + joined(with.left);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// The reference of a check against one, or null.
std::string json_reference(const CheckedInput& input) {
    // The bare word null, so the caller inserts the result without quotes around it.
    if (!input.has_reference) return "null";
    char base[32];
    std::snprintf(base, sizeof base, "%" PRIu64, input.reference_base);
    return "{\"path\": " + json_string(input.reference_path) + ", \"kind\": \"" +
           (input.reference_is_dump ? "image" : "file") + "\", \"base\": " + base + "}";
}

// The outcome if the rows took their proposals: null when every searched
// row matched once.
std::string json_with_proposals(const CheckOutcome& outcome) {
    const ProposalOutcome& with = outcome.with_proposals;
    if (!with.tried) return "null";
    const char* name = method_name(with.method);
    std::string out = std::string("{\"method\": ") + (name ? json_string(name) : "null") + ", \"taken\": [";
    for (std::size_t i = 0; i < with.taken.size(); ++i) out += (i == 0 ? "" : ", ") + json_string(with.taken[i]);
    out += "], \"left\": [";
    // Each entry left is "name (why)".
    for (std::size_t i = 0; i < with.left.size(); ++i) {
        const std::string& entry = with.left[i];
        // Splits at the first " (", so the reason may hold brackets itself. For "loadFile (two
        // matches)", 22 characters long, open is 8: the name is the first 8 characters, and the
        // reason starts at 10 and runs 22 - 8 - 3 = 11 characters, which leaves out the closing
        // bracket.
        const std::size_t open = entry.find(" (");
        const std::string row_name = open == std::string::npos ? entry : entry.substr(0, open);
        // An entry without " (" or without a closing bracket at its end gets an empty reason.
        const std::string why = open == std::string::npos || entry.back() != ')'
                                    ? std::string()
                                    : entry.substr(open + 2, entry.size() - open - 3);
        out += (i == 0 ? "" : ", ") + std::string("{\"name\": ") + json_string(row_name) + ", \"reason\": " + json_string(why) + "}";
    }
    return out + "]}";
}

void print_json(std::FILE* out, const CheckedInput& input, const CheckOutcome& outcome) {
    // The object is written piece by piece, and each piece brings the commas its place needs, so
    // the order of the calls below is part of what makes the JSON valid.
    std::fprintf(out, "{\"schema\": %d, \"version\": %s, \"input\": {\"path\": %s, \"kind\": \"%s\", \"base\": %" PRIu64
                      ", \"size\": %" PRIu64 ", \"reference\": %s},\n",
                 json_schema, json_string(BRAMBLECLOCK_VERSION).c_str(), json_string(input.path).c_str(),
                 input.is_process ? "process" : input.is_dump ? "image" : "file", input.base, input.image_size,
                 json_reference(input).c_str());
    print_json_process(out, input);
    std::fprintf(out, " \"packed\": %s,\n",
                 input.packed_reason.empty() ? "null" : json_string(input.packed_reason).c_str());
    std::fprintf(out, " \"signatures\": [\n");
    for (std::size_t i = 0; i < outcome.rows.size(); ++i) {
        const CheckRow& row = outcome.rows[i];
        std::fprintf(out, "  {\"name\": %s, \"text\": %s, \"searched\": %s, \"matches\": %zu",
                     json_string(row.signature->name).c_str(), json_string(row.signature->text).c_str(), row.searched ? "true" : "false",
                     row.matches);
        // offset and address are given only for a single match, where the place is not in doubt.
        // For a place that is not hooked the hook fields are left out; a hook of unknown origin
        // has hooked_by null.
        if (row.searched && row.matches == 1) {
            std::fprintf(out, ", \"offset\": %" PRIu64 ", \"address\": %" PRIu64, row.offset, input.base + row.offset);
            if (row.hooked) {
                std::fprintf(out, ", \"hooked\": true, \"hooked_by\": %s",
                             row.hooked_by.empty() ? "null" : json_string(row.hooked_by).c_str());
                if (!row.hooked_under.empty()) std::fprintf(out, ", \"hooked_under\": %s", json_string(row.hooked_under).c_str());
            }
            std::fprintf(out, ", \"suspicious\": %s", row.suspicious.empty() ? "null" : json_string(row.suspicious).c_str());
        }
        if (row.given) std::fprintf(out, ", \"given\": true");
        // Passed as an argument and not as the format, since its text may hold a percent sign.
        std::fprintf(out, "%s", json_candidates(input, row).c_str());
        // JSON allows no comma after the last element, so the last row goes without one.
        std::fprintf(out, "}%s\n", i + 1 < outcome.rows.size() ? "," : "");
    }
    const char* name = method_name(outcome.method);
    // The strings made by json_string live until the whole call ends, so their c_str() pointers
    // are valid while fprintf reads them. Keeping such a pointer in a variable first would leave
    // it dangling.
    std::fprintf(out, " ],\n \"method\": %s, \"log_line\": %s,\n \"with_proposals\": %s}\n",
                 name ? json_string(name).c_str() : "null",
                 name ? json_string(method_log_line(outcome.method)).c_str() : "null", json_with_proposals(outcome).c_str());
}

void print_json_error(std::FILE* out, const std::string& path, const std::string& message) {
    // Has the schema, version and input path in the same places as a full answer, so a script can
    // read those first and then look for error to tell the two apart.
    std::fprintf(out, "{\"schema\": %d, \"version\": %s, \"input\": {\"path\": %s}, \"error\": %s}\n", json_schema,
                 json_string(BRAMBLECLOCK_VERSION).c_str(), json_string(path).c_str(), json_string(message).c_str());
}
