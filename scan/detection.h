#pragma once
// One detection attempt over memory that the caller describes: the
// signature table's rules, the choice of load method and the log lines,
// free of any platform call.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/memory_source.h"
#include "scan/signatures.h"

// What one row of the signature table gave in an attempt.
struct RowOutcome {
    // False when the row was not searched: its slot was already filled, or
    // an earlier CheckFileInPak alternative filled it in this attempt.
    bool searched = false;
    // The matches found, counted up to the attempt's match limit (with the
    // plugin's limit of 2, 2 means "two or more").
    std::size_t matches = 0;
    // The unique match; 0 unless matches is 1.
    std::uint64_t address = 0;
    // The unique match is a place where another library had already hooked
    // the function: its first bytes replaced by a jump to executable memory,
    // the rest of the pattern intact (hooked_match.h). Such places count as
    // matches like intact copies do.
    bool hooked = false;
};

// The result of one attempt.
struct AttemptOutcome {
    std::vector<RowOutcome> rows;  // one per row of the table searched, in its order
    LoadMethod method = LoadMethod::None;            // chosen from the slots after the attempt
    bool mhr_extras_found = false;                   // true exactly when method is Mhr
    // The attempt's log lines, each ending in CR LF: the "Found AOB" lines in
    // the order the rows are searched, then the method line if one was chosen,
    // then a hooked_line for each row that found its function hooked by
    // another library, in this attempt or an earlier one, in table order.
    std::string log;
    // Why the attempt was refused (nothing searched, no slot changed, no
    // method chosen, no log line), or null when it ran: a match limit below
    // 2, or a table of more than max_table_rows rows.
    const char* refused = nullptr;
};

// One detection attempt: searches memory in one pass for the rows whose slot
// in functions is still empty, fills the slots of rows matched exactly once
// (the first successful CheckFileInPak alternative wins), then chooses the
// method from all slots. A match is an intact copy of the row's pattern or a
// place where another library hooked the function; only one place of either
// kind fills the slot. Changes nothing but functions. A row's search stops
// at match_limit matches (at least 2), its intact and hooked places counted
// together, and the reading stops once every row searched has stopped: the
// plugin's 2, since a second match already decides a row, or no_match_limit
// to count every match in the same pass. A lower limit would count a row
// found twice as unique: the attempt is then refused (see
// AttemptOutcome::refused).
AttemptOutcome run_detection_attempt(GameFunctions& functions, const MemorySource& memory,
                                     std::size_t match_limit = 2);

// The same attempt with the rows of another table: other texts, and any
// number of alternatives for a slot (rows of one slot are tried in table
// order, as the plugin's table tries CheckFileInPak's: the first that
// matches exactly once fills the slot and the later ones are not searched).
// What a tool tries before a text goes into the compiled table.
AttemptOutcome run_detection_attempt(GameFunctions& functions, const MemorySource& memory, std::size_t match_limit,
                                     std::span<const Signature> table);

// The load method the filled slots decide (None when neither PathToHash nor
// LookForPathInPAK is filled).
LoadMethod choose_load_method(const GameFunctions& functions);

// The log line naming a method, CR LF included; null for None.
const char* method_line(LoadMethod method);

// The log line of a function that another library had hooked before us, CR
// LF included: "<name> was already hooked by another library; found behind
// its jump".
std::string hooked_line(const char* name);

// The log line of a signature's unique match, CR LF included: "Found AOB
// <text> for <name> at <decimal address>".
std::string found_line(const char* text, const char* name, std::uint64_t address);
