// Game functions that another library hooked before the plugin: the places
// the table's rows recognise (a jump over the first instructions, the rest of
// the pattern intact) and how they count under the table's rules.
// Platform-neutral: runs natively and under Wine.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/detection.h"
#include "scan/hooked_match.h"
#include "scan/multi_scan.h"
#include "scan/pattern.h"

namespace {

enum Row { PathToHash, LookForPathInPAK, Check3a, Check3b, Check3c, loadFile, CloseHandle, reqPlayer, step2 };

// Each row's instruction boundaries, read off the instructions by hand, and
// where the pattern's intact rest begins behind each jump (0: the pattern is
// too short for that jump).
struct RowShape {
    Row row;
    std::vector<std::size_t> boundaries;
    std::size_t after_rel32;
    std::size_t after_absolute;
};

// clang-format off
const RowShape row_shapes[] = {
    // rex push rbp | push rbx | push r14 | lea rbp, [rsp-0xF40]
    {PathToHash, {0, 2, 3, 5, 13}, 5, 0},
    // rex push rbp | push r12 | push r13 | push r15 | lea rbp, [rsp-0xF38]
    {LookForPathInPAK, {0, 2, 4, 6, 8, 16}, 6, 0},
    {Check3a, {0, 5, 7, 11, 19}, 5, 0},
    {Check3b, {0, 5, 7, 11, 14}, 5, 0},
    {Check3c, {0, 2, 4, 8, 16}, 8, 0},
    {loadFile, {0, 2, 6, 9, 14, 21, 24, 26, 33, 40, 47, 50, 54, 55, 56}, 6, 14},
    {CloseHandle, {0, 2, 6, 9, 14, 18, 21, 23, 29, 37, 41, 42, 43}, 6, 14},
    // The pattern ends inside its last instruction, a call.
    {reqPlayer, {0, 3, 7, 8, 9, 10, 12, 14, 16, 18, 22, 26, 29, 32, 37, 40, 45, 49, 52}, 7, 14},
    {step2, {0, 5, 10, 15, 16, 20, 23, 27}, 5, 15},
};
// clang-format on

TEST(HookedPattern, EachRowIsRecognisedBehindAJumpFromItsFirstInstructionBoundaryPastTheJump) {
    for (const RowShape& shape : row_shapes) {
        SCOPED_TRACE(shape.row);
        const Pattern pattern = parse_pattern(signature_table[shape.row].text);
        const std::vector<std::size_t> boundaries = instruction_boundaries(pattern);
        EXPECT_EQ(boundaries, shape.boundaries);
        const std::size_t after[] = {shape.after_rel32, shape.after_absolute};
        for (std::size_t j = 0; j < std::size(foreign_jumps); ++j) {
            const Pattern hooked = hooked_pattern(pattern, boundaries, foreign_jumps[j]);
            if (after[j] == 0) {
                EXPECT_TRUE(hooked.empty()) << "jump " << j;
                continue;
            }
            ASSERT_EQ(hooked.size(), pattern.size()) << "jump " << j;
            EXPECT_EQ(hooked[0], j == 0 ? 0xE9 : 0xFF);
            for (std::size_t i = foreign_jump_size(foreign_jumps[j]); i < after[j]; ++i) {
                EXPECT_EQ(hooked[i], wildcard_byte) << "padding at " << i;
            }
            EXPECT_TRUE(std::equal(hooked.begin() + static_cast<std::ptrdiff_t>(after[j]), hooked.end(),
                                   pattern.begin() + static_cast<std::ptrdiff_t>(after[j])));
        }
    }
}

TEST(HookedPattern, FewerThanEightFixedBytesBehindTheJumpAreNotEnough) {
    // push rbx | sub rsp, 0x20 | then the rest: seven fixed bytes, then eight.
    const Pattern seven = parse_pattern("53 48 83 EC 20 48 8B D9 48 89 03 C3");
    EXPECT_TRUE(hooked_pattern(seven, instruction_boundaries(seven), ForeignJump::rel32).empty());
    const Pattern eight = parse_pattern("53 48 83 EC 20 48 8B D9 48 89 03 5B C3");
    EXPECT_FALSE(hooked_pattern(eight, instruction_boundaries(eight), ForeignJump::rel32).empty());
    // Wildcards do not count.
    const Pattern wild = parse_pattern("53 48 83 EC 20 E8 ? ? ? ? 48 89 03 C3");
    EXPECT_TRUE(hooked_pattern(wild, instruction_boundaries(wild), ForeignJump::rel32).empty());
}

// What stands at a planted copy of a row's pattern.
enum class Form {
    intact,
    rel32,            // E9 to code, the replaced bytes left as they were
    rel32_nops,       // E9 to code, nops up to the boundary
    rel32_int3,       // E9 to code, int3 up to the boundary
    absolute,         // FF 25 to code, leftover bytes
    rel32_to_data,    // E9 to memory that cannot run
    absolute_to_data, // FF 25 to memory that cannot run
};

bool is_hooked(Form form) { return form != Form::intact; }

struct Plant {
    Row row;
    Form form;
};

// Memory of random bytes: its first half can run, its second half cannot.
constexpr std::uint64_t base = 0x7FF600000000;
constexpr std::size_t memory_size = 400000;
constexpr std::size_t code_size = memory_size / 2;

// Planted copies, each at its own place in the code half.
struct Planted {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> at;  // same index as the plants
};

Planted plant(const std::vector<Plant>& plants) {
    Planted memory;
    std::mt19937 random(7);
    memory.bytes.resize(memory_size);
    for (auto& byte : memory.bytes) byte = static_cast<std::uint8_t>(random());
    std::size_t at = 1000;
    for (const Plant& p : plants) {
        const Pattern pattern = parse_pattern(signature_table[p.row].text);
        std::uint8_t* place = memory.bytes.data() + at;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != wildcard_byte) place[i] = pattern[i];
        }
        const bool to_code = p.form != Form::rel32_to_data && p.form != Form::absolute_to_data;
        const std::uint64_t target = base + (to_code ? 64 : code_size + 64);
        const std::vector<std::size_t> boundaries = instruction_boundaries(pattern);
        if (p.form == Form::absolute || p.form == Form::absolute_to_data) {
            const std::uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};
            std::memcpy(place, jump, sizeof jump);
            std::memcpy(place + sizeof jump, &target, sizeof target);
        } else if (is_hooked(p.form)) {
            place[0] = 0xE9;
            const auto displacement = static_cast<std::int32_t>(static_cast<std::int64_t>(target - (base + at + 5)));
            std::memcpy(place + 1, &displacement, sizeof displacement);
            std::size_t boundary = 0;
            for (std::size_t b : boundaries) {
                if (b >= 5) {
                    boundary = b;
                    break;
                }
            }
            const std::uint8_t padding = p.form == Form::rel32_nops ? 0x90 : p.form == Form::rel32_int3 ? 0xCC : 0;
            for (std::size_t i = 5; padding != 0 && i < boundary; ++i) place[i] = padding;
        }
        memory.at.push_back(base + at);
        at += 3000;
    }
    return memory;
}

bool in_code_half(void*, std::uint64_t address) { return address >= base && address < base + code_size; }

MemorySource source_of(const Planted& memory) {
    MemorySource source{{{base, code_size, memory.bytes.data()},
                         {base + code_size, memory_size - code_size, memory.bytes.data() + code_size}},
                        nullptr, nullptr};
    source.executable = in_code_half;
    return source;
}

struct HookedCase {
    const char* what;
    std::vector<Plant> plants;
    Row row;                // the row looked at
    std::size_t matches;    // its count (the plugin's limit of 2)
    bool hooked;            // its unique match is a hooked place
    LoadMethod method;
};

// The MHR game's rows, intact, but for the one a case plants itself.
std::vector<Plant> mhr_game_but(Row row, std::vector<Plant> own) {
    for (Row r : {PathToHash, Check3a, loadFile, CloseHandle, reqPlayer}) {
        if (r != row) own.push_back({r, Form::intact});
    }
    return own;
}

// clang-format off
const HookedCase hooked_cases[] = {
    {"PathToHash behind E9: MHR", mhr_game_but(PathToHash, {{PathToHash, Form::rel32}}), PathToHash, 1, true, LoadMethod::Mhr},
    {"loadFile behind FF 25", mhr_game_but(loadFile, {{loadFile, Form::absolute}}), loadFile, 1, true, LoadMethod::Mhr},
    {"reqPlayer behind E9 and int3", mhr_game_but(reqPlayer, {{reqPlayer, Form::rel32_int3}}), reqPlayer, 1, true, LoadMethod::Mhr},
    {"3c behind E9 and nops", mhr_game_but(Check3a, {{Check3c, Form::rel32_nops}}), Check3c, 1, true, LoadMethod::Mhr},
    {"LookForPathInPAK behind E9 with its leftover byte: DMC5", {{LookForPathInPAK, Form::rel32}}, LookForPathInPAK, 1, true, LoadMethod::Dmc5},
    {"an intact copy and a hooked copy are two", mhr_game_but(PathToHash, {{PathToHash, Form::intact}, {PathToHash, Form::rel32}}), PathToHash, 2, false, LoadMethod::None},
    {"two hooked copies are two", mhr_game_but(reqPlayer, {{reqPlayer, Form::rel32}, {reqPlayer, Form::absolute}}), reqPlayer, 2, false, LoadMethod::MhrAlt2},
    {"a jump to memory that cannot run is no match", mhr_game_but(reqPlayer, {{reqPlayer, Form::rel32_to_data}}), reqPlayer, 0, false, LoadMethod::MhrAlt2},
    {"nor is an FF 25 to such memory", mhr_game_but(loadFile, {{loadFile, Form::absolute_to_data}}), loadFile, 0, false, LoadMethod::MhrAlt2},
    {"an FF 25 leaves PathToHash too few bytes", mhr_game_but(PathToHash, {{PathToHash, Form::absolute}}), PathToHash, 0, false, LoadMethod::None},
    // The first two places found fill the limit of 2 without deciding it.
    {"two jumps to data before the real one still give one", mhr_game_but(reqPlayer, {{reqPlayer, Form::rel32_to_data},
      {reqPlayer, Form::rel32_to_data}, {reqPlayer, Form::rel32}}), reqPlayer, 1, true, LoadMethod::Mhr},
};
// clang-format on

void PrintTo(const HookedCase& c, std::ostream* out) { *out << c.what; }

class HookedRules : public testing::TestWithParam<HookedCase> {};

TEST_P(HookedRules, AHookedPlaceCountsLikeAnIntactCopyAndTheLogSaysSoAfterTheMethodLine) {
    const HookedCase& c = GetParam();
    const Planted memory = plant(c.plants);
    for (std::size_t limit : {std::size_t{2}, no_match_limit}) {
        SCOPED_TRACE(limit);
        GameFunctions functions;
        const AttemptOutcome outcome = run_detection_attempt(functions, source_of(memory), limit);
        EXPECT_EQ(outcome.method, c.method);
        const RowOutcome& row = outcome.rows[c.row];
        EXPECT_TRUE(row.searched);
        EXPECT_EQ(row.matches, c.matches);
        EXPECT_EQ(row.hooked, c.hooked);

        // The log: each row's unique place (table order), the method line,
        // then the line of the hooked row.
        std::string log;
        for (std::size_t r = 0; r < signature_count; ++r) {
            std::vector<std::uint64_t> places;
            bool hooked = false;
            for (std::size_t i = 0; i < c.plants.size(); ++i) {
                const Plant& p = c.plants[i];
                if (p.row != r || p.form == Form::rel32_to_data || p.form == Form::absolute_to_data) continue;
                if (p.form == Form::absolute && r == PathToHash) continue;
                places.push_back(memory.at[i]);
                hooked = is_hooked(p.form);
            }
            if (r == Check3c && outcome.rows[Check3a].matches == 1) continue;
            if (places.size() != 1) continue;
            log += found_line(signature_table[r].text, signature_table[r].name, places.front());
            EXPECT_EQ(functions.*signature_table[r].slot, places.front()) << "row " << r;
            EXPECT_EQ((functions.hooked_rows >> r) & 1, hooked ? 1u : 0u) << "row " << r;
        }
        if (const char* line = method_line(c.method)) {
            log += line;
            if (c.hooked) log += std::string(signature_table[c.row].name) + " was already hooked by another library; found behind its jump\r\n";
        }
        EXPECT_EQ(outcome.log, log);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HookedRules, testing::ValuesIn(hooked_cases));

TEST(HookedRules, AFunctionFoundHookedInAnEarlierAttemptIsNamedAfterTheMethodLineOfTheAttemptThatChoseIt) {
    // First attempt: reqPlayer behind a jump, no PathToHash yet.
    const Planted first = plant({{reqPlayer, Form::rel32}});
    GameFunctions functions;
    const AttemptOutcome before = run_detection_attempt(functions, source_of(first));
    EXPECT_EQ(before.method, LoadMethod::None);
    EXPECT_EQ(before.log, found_line(signature_table[reqPlayer].text, "reqPlayer", first.at[0]));

    const Planted later = plant({{PathToHash, Form::intact}});
    const AttemptOutcome after = run_detection_attempt(functions, source_of(later));
    EXPECT_EQ(after.method, LoadMethod::MhrAlt2);
    EXPECT_EQ(after.log, found_line(signature_table[PathToHash].text, "PathToHash", later.at[0]) +
                             method_line(LoadMethod::MhrAlt2) +
                             "reqPlayer was already hooked by another library; found behind its jump\r\n");
}

// The memory of plant (planted copies in its first 60 KB) grown to 8 MiB of
// random bytes and read only through a reader that counts what it reads, as
// the plugin reads the game's image.
struct CountedImage {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bytes_read = 0;

    static bool read(void* context, std::uint64_t address, std::uint8_t* into, std::size_t size) {
        auto* image = static_cast<CountedImage*>(context);
        image->bytes_read += size;
        std::memcpy(into, image->bytes.data() + (address - base), size);
        return true;
    }

    MemorySource source() {
        MemorySource memory{{{base, code_size, nullptr}, {base + code_size, bytes.size() - code_size, nullptr}},
                            read, this};
        memory.executable = in_code_half;
        return memory;
    }
};

CountedImage counted_image(const std::vector<Plant>& plants) {
    CountedImage image{plant(plants).bytes};
    std::mt19937 random(11);
    image.bytes.resize(8u << 20);
    for (std::size_t i = memory_size; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<std::uint8_t>(random());
    return image;
}

// Every row of the table twice, the forms chosen by form_of(row, copy).
template <typename FormOf>
std::vector<Plant> every_row_twice(FormOf form_of) {
    std::vector<Plant> plants;
    for (std::size_t r = 0; r < signature_count; ++r) {
        for (int copy = 0; copy < 2; ++copy) plants.push_back({static_cast<Row>(r), form_of(static_cast<Row>(r), copy)});
    }
    return plants;
}

// A hooked form each row has: PathToHash and LookForPathInPAK are too short
// behind an FF 25.
Form hooked_form(Row row, int copy) {
    if (row == PathToHash || row == LookForPathInPAK || row == Check3a || row == Check3b || row == Check3c) {
        return copy == 0 ? Form::rel32 : Form::rel32_int3;
    }
    return copy == 0 ? Form::absolute : Form::rel32_nops;
}

struct EarlyStopCase {
    const char* what;
    std::vector<Plant> plants;
    bool stops_early;
};

// clang-format off
const EarlyStopCase early_stop_cases[] = {
    {"every row twice, intact", every_row_twice([](Row, int) { return Form::intact; }), true},
    {"every row twice, one copy of each hooked", every_row_twice([](Row, int copy) { return copy == 0 ? Form::intact : Form::rel32; }), true},
    {"every row twice, hooked in each way it can be", every_row_twice(hooked_form), true},
    {"every row twice but one, whose second copy is a jump to data", every_row_twice([](Row row, int copy) {
        return row == reqPlayer && copy == 1 ? Form::rel32_to_data : hooked_form(row, copy); }), false},
    {"every row twice but one, present once", [] {
        std::vector<Plant> plants = every_row_twice([](Row, int copy) { return copy == 0 ? Form::intact : Form::rel32; });
        plants.pop_back();
        return plants; }(), false},
};
// clang-format on

void PrintTo(const EarlyStopCase& c, std::ostream* out) { *out << c.what; }

class EarlyStop : public testing::TestWithParam<EarlyStopCase> {};

// A row is decided at its second place, intact or hooked; once every row
// searched is decided the attempt reads no further, and only then.
TEST_P(EarlyStop, TheReadingEndsOnceEveryRowHasTwoPlacesIntactOrHooked) {
    const EarlyStopCase& c = GetParam();
    CountedImage image = counted_image(c.plants);
    GameFunctions functions;
    const AttemptOutcome outcome = run_detection_attempt(functions, image.source());
    for (std::size_t r = 0; r < signature_count; ++r) {
        const RowOutcome& row = outcome.rows[r];
        if (!row.searched) continue;  // 3b and 3c, when 3a is once
        std::size_t places = 0;
        for (const Plant& p : c.plants) places += p.row == r && p.form != Form::rel32_to_data;
        EXPECT_EQ(row.matches, places) << "row " << r;
    }
    if (c.stops_early) {
        EXPECT_EQ(outcome.method, LoadMethod::None);
        EXPECT_EQ(outcome.log, "");
        EXPECT_LE(image.bytes_read, image.bytes.size() / 8);
    } else {
        EXPECT_GE(image.bytes_read, image.bytes.size());
    }

    // Counting every match reads it all and finds the same.
    CountedImage whole = counted_image(c.plants);
    GameFunctions all_functions;
    const AttemptOutcome counted = run_detection_attempt(all_functions, whole.source(), no_match_limit);
    EXPECT_GE(whole.bytes_read, whole.bytes.size());
    EXPECT_EQ(counted.log, outcome.log);
    for (std::size_t r = 0; r < signature_count; ++r) {
        EXPECT_EQ(all_functions.*signature_table[r].slot, functions.*signature_table[r].slot) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyStop, testing::ValuesIn(early_stop_cases));

TEST(HookedRules, ASourceThatCannotTellWhereCodeRunsRecognisesNoHookedPlace) {
    const Planted memory = plant({{PathToHash, Form::rel32}});
    MemorySource source = source_of(memory);
    source.executable = nullptr;
    GameFunctions functions;
    EXPECT_EQ(run_detection_attempt(functions, source).rows[PathToHash].matches, 0u);
}

}  // namespace
