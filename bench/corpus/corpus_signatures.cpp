// The truth of the drift corpus for one pair of builds: the signatures a
// mod author's tool makes for the old DLL's exported functions, and where
// each function is in the new DLL.
//
//   corpus_signatures [--msvc] OLD.dll NEW.dll OUT.tsv
//
// --msvc: the exports are read as MSVC's linker lays them out: an export
// through an incremental-link thunk stands for the thunk's target, several
// names at one address (identical functions folded) are one row, and a C++
// name whose parameter types changed is followed to its new name.
//
// OUT.tsv: a header line, then name, signature, old_rva, new_rva (empty when
// the new DLL no longer exports it) and drifted (1 unless the signature
// matches exactly once in the new image, at new_rva), tab-separated. A
// summary line goes to the standard error.
#include <cstdio>
#include <fstream>
#include <string>

#include "mod_signatures.h"

namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CorpusOptions options;
    if (argc == 5 && std::string(argv[1]) == "--msvc") {
        options.one_row_per_address = true;
        options.follow_retyped_names = true;
        ++argv;
        --argc;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: corpus_signatures [--msvc] OLD.dll NEW.dll OUT.tsv\n");
        return 2;
    }
    DllImage old_image, new_image;
    std::size_t thunks = 0;
    for (auto [path, image] : {std::pair{argv[1], &old_image}, std::pair{argv[2], &new_image}}) {
        const std::string error = load_dll(path, *image);
        if (!error.empty()) {
            std::fprintf(stderr, "corpus_signatures: %s: %s\n", path, error.c_str());
            return 2;
        }
        if (options.one_row_per_address) thunks += follow_incremental_thunks(*image);
    }
    CorpusCounts counts;
    const std::vector<CorpusRow> rows = corpus_rows(old_image, new_image, counts, options);

    std::ofstream out(argv[3], std::ios::binary);
    out << "name\tsignature\told_rva\tnew_rva\tdrifted\n";
    std::size_t drifted = 0, gone = 0, elsewhere = 0;
    for (const CorpusRow& row : rows) {
        drifted += row.drifted;
        gone += !row.new_rva;
        elsewhere += row.drifted && row.new_rva && row.new_matches == 1;
        out << row.name << '\t' << signature_text(row.signature) << '\t' << hex(row.old_rva) << '\t'
            << (row.new_rva ? hex(*row.new_rva) : std::string()) << '\t' << (row.drifted ? 1 : 0) << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "corpus_signatures: cannot write %s\n", argv[3]);
        return 2;
    }
    std::fprintf(stderr,
                 "%zu exports, %zu signed (%zu without a unique prefix), %zu drifted (%zu gone, %zu matching once "
                 "elsewhere)",
                 counts.exports, rows.size(), counts.unsigned_exports, drifted, gone, elsewhere);
    if (options.one_row_per_address)
        std::fprintf(stderr, "; %zu exports of the two builds through incremental-link thunks, %zu names folded into "
                     "another's row, %zu names left out as ambiguous, %zu gone names found under new types",
                     thunks, counts.folded_names, counts.ambiguous_names, counts.retyped_names);
    std::fprintf(stderr, "\n");
    return 0;
}
