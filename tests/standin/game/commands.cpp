#include "game/commands.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "game/armor_commands.h"
#include "game/detection.h"
#include "game/entries.h"
#include "game/foreign_hook.h"
#include "game/exit_calls.h"
#include "game/exit_storm.h"
#include "game/game.h"
#include "game/hooks.h"
#include "game/image_dump.h"
#include "game/output.h"
#include "game/records.h"
#include "game/storm.h"
#include "game/unpack.h"

namespace {

// Gives a pointer the 64-bit integer form that call records hold, so arguments of different types
// can be compared as numbers.
std::uint64_t raw(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// A path of 290 units, past MAX_PATH (a literal, for the scenario table).
#define STANDIN_LONG_FOLDER "natives/STM/long_folder_name_0123456789_0123456789_0123456789/"
// Adjacent literals are joined at compile time, which also lets a table row put a command word in
// front, as in "load " STANDIN_LONG_PATH. A variable could not be joined this way.
#define STANDIN_LONG_PATH \
    STANDIN_LONG_FOLDER STANDIN_LONG_FOLDER STANDIN_LONG_FOLDER STANDIN_LONG_FOLDER "file_past_max_path.tex.719"

// The value the driver passes to loadFile and loadFile_step2.
constexpr std::int32_t load_value = 0x2A;

// Checks that the game function got the arguments as the caller passed them.
void check_received(const char* function, const CallRecord& record, const std::uint64_t (&args)[4],
                    int arg_count, const wchar_t* path) {
    // Looks at the first arg_count entries alone. Callers fill the rest with 0 as padding: with a
    // count of 1, for _CloseHandle, the three zeros are not compared. Messages count from 1, so a
    // difference in args[1] is reported as argument 2.
    for (int i = 0; i < arg_count; ++i) {
        if (record.args[i] != args[i]) {
            say_mismatch(std::string(function) + " argument " + std::to_string(i + 1) + " was " +
                         std::to_string(record.args[i]) + ", passed " + std::to_string(args[i]));
        }
    }
    // The text is checked as well as the pointer, because an equal pointer does not show that the
    // characters behind it were the same. Null and empty differ here: a null path must be recorded
    // as absent, an empty one as present. Functions that take no path pass nullptr, which requires
    // that none was recorded.
    if (record.path_present != (path != nullptr) || (path != nullptr && !record.path_is(path))) {
        say_mismatch(std::string(function) + " received path " +
                     (record.path_present ? utf8(record.path()) : "(null)") + ", passed " + path_text(path));
    }
}

// A game path buffer holding the argument, or none for "(null)".
struct PathBuffer {
    // The text is widened even for "(null)", but get() then hides it.
    explicit PathBuffer(const std::string& argument) : is_null(argument == "(null)"), text(widen(argument)) {}
    // The pointer leads into text, so it is valid only while this object lives and text is not
    // resized. An empty argument gives a pointer to a lone NUL, not a null pointer, which keeps
    // "load " and "load (null)" two different cases.
    wchar_t* get() { return is_null ? nullptr : text.data(); }
    bool is_null;
    std::wstring text;
};

void cmd_load(const std::string& argument) {
    PathBuffer path(argument);
    FileObject object{};
    void* result = standin_loadFile(&object, path.get(), load_value);
    const CallRecord& record = last_call(GameFunction::loadFile);
    // Going through uint32_t fills the upper half of the 64-bit entry with zeros, so the 32-bit
    // value is compared without sign extension.
    check_received("loadFile", record, {raw(&object), raw(path.get()), static_cast<std::uint32_t>(load_value), 0},
                   3, path.get());
    // The caller relies on getting its own object back, so a replacement that loses or changes the
    // return value shows up here even if all arguments arrived intact.
    if (result != &object) say_mismatch("loadFile returned another pointer than its object");
    if (object.vtable != static_cast<const void*>(standin_file_vtable)) say_mismatch("loadFile left no vtable");
    say("load " + path_text(path.get()) + " -> " + source_name(record.source));
}

void cmd_hash(const std::string& argument) {
    PathBuffer path(argument);
    int marker = 0;
    // The address of marker is a recognisable non-null value for the second and fourth arguments,
    // while the third is null. An argument that was dropped or shifted by one place on the way
    // therefore differs from what was passed.
    const std::uint64_t hash = standin_PathToHash(path.get(), &marker, nullptr, &marker);
    const CallRecord& record = last_call(GameFunction::PathToHash);
    check_received("PathToHash", record, {raw(path.get()), raw(&marker), 0, raw(&marker)}, 4, path.get());
    // A hook may answer for the game (the fixed hash of a loose file): show both then.
    std::string line = "hash " + path_text(path.get()) + " -> " + std::to_string(hash);
    // record.result is what the game's function worked out, hash is what came back to the caller.
    // If 5 comes back and 9 was recorded, the line ends in "-> 5 (the game's own: 9)"; when they
    // are equal, one number is enough.
    if (record.result != hash) line += " (the game's own: " + std::to_string(record.result) + ")";
    say(line);
}

void cmd_check(const std::string& argument) {
    // The path's hash as the game makes it, computed here so that no hook of
    // PathToHash takes part.
    PathBuffer path(argument);
    const std::uint64_t hash = game_path_hash(path.get());
    const std::int32_t index = standin_CheckFileInPak(&pak_manager, hash);
    const CallRecord& record = last_call(GameFunction::CheckFileInPak);
    // This function gets a hash and no path, so the two arguments are compared and the record must
    // hold no path.
    check_received("CheckFileInPak", record, {raw(&pak_manager), hash, 0, 0}, 2, nullptr);
    say("check " + path_text(path.get()) + " -> " + std::to_string(index));
}

void cmd_look(const std::string& argument) {
    PathBuffer path(argument);
    int marker = 0;
    // As in cmd_hash, the marker's address and a null fill the arguments around the path. The path
    // is second here, so its pointer is expected in args[1].
    const std::int32_t index = standin_LookForPathInPAK(&marker, path.get(), nullptr, &marker);
    const CallRecord& record = last_call(GameFunction::LookForPathInPAK);
    check_received("LookForPathInPAK", record, {raw(&marker), raw(path.get()), 0, raw(&marker)}, 4, path.get());
    say("look " + path_text(path.get()) + " -> " + std::to_string(index));
}

void cmd_close(const std::string&) {
    HandleObject object{};
    // An unnamed event is a real kernel handle that needs no file or other set-up, so whether it
    // was closed can be asked of the system.
    object.handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Copied before the call, because the object's own field is expected to be null afterwards and
    // could no longer be used to ask about the handle.
    const HANDLE handle = object.handle;
    standin__CloseHandle(&object);
    check_received("_CloseHandle", last_call(GameFunction::_CloseHandle), {raw(&object), 0, 0, 0}, 1, nullptr);
    DWORD flags = 0;
    // The query fails for a handle that is no longer open, so failure means closed. It comes
    // straight after the call because Windows may give the same handle value to the next object
    // created.
    const bool closed = !GetHandleInformation(handle, &flags);
    // Both effects are required: the system handle is gone and the object's field is cleared. If
    // just one of them happened, the line says "still open".
    say(std::string("close -> ") + (closed && object.handle == nullptr ? "closed" : "still open"));
}

void cmd_step2(const std::string& argument) {
    PathBuffer path(argument);
    FileObject object{};
    standin_loadFile_step2(&object, path.get(), load_value);
    check_received("loadFile_step2", last_call(GameFunction::loadFile_step2),
                   {raw(&object), raw(path.get()), static_cast<std::uint32_t>(load_value), 0}, 3, path.get());
    std::int32_t stored = 0;
    // Reads the four bytes at offset 8 of the object, through memcpy so that they are not accessed
    // through a pointer of an unrelated type. When the passed 0x2A has been stored there, the line
    // ends in "stored 42".
    std::memcpy(&stored, reinterpret_cast<const unsigned char*>(&object) + 8, sizeof stored);
    say("step2 " + path_text(path.get()) + " -> stored " + std::to_string(stored));
}

// A player request that leads to no armour: "(null)" passes a null request,
// "(no armour)" a request whose armour record is null.
void player_without_armour(const std::string& argument) {
    PlayerRequest request{};
    // In the "(null)" case request stays unused and a null pointer is passed; in the other case
    // the request itself is valid and the missing armour is found one level deeper.
    PlayerRequest* const passed = argument == "(null)" ? nullptr : &request;
    PlayerContext context{};
    context.field_50 = 0x50505050;
    int manager = 0;
    void* result = standin_reqPlayer(&manager, &context, passed);
    const CallRecord& record = last_call(GameFunction::reqPlayer);
    check_received("reqPlayer", record, {raw(&manager), raw(&context), raw(passed), 0}, 3, nullptr);
    // Compares what reached this caller with what the game's function returned, so a result
    // altered in between is noticed.
    if (raw(result) != record.result) say_mismatch("reqPlayer result changed on its way back");
    say("player " + argument + " -> " +
        ((raw(result) & 0xFFFF000000000000ULL) == player_result_tag ? "player result" : "other result"));
}

// Sends a request for the armour ids in the argument and prints the ids that the game's function
// recorded. The two special texts have no ids to parse and branch off first.
void cmd_player(const std::string& argument) {
    if (argument == "(null)" || argument == "(no armour)") {
        player_without_armour(argument);
        return;
    }
    ArmorRecord armor{};
    const char* cursor = argument.c_str();
    // strtol skips leading blanks and sets end just past the number, so each pass starts where the
    // last one stopped: "1 1 1 1 3" gives 1, 1, 1, 1 and 3, and "-7" is read with its sign. When
    // the text runs out, nothing is converted, the cursor stays put and the remaining ids become
    // 0.
    for (std::int32_t& id : armor.ids) {
        char* end = nullptr;
        id = static_cast<std::int32_t>(std::strtol(cursor, &end, 10));
        cursor = end;
    }
    PlayerRequest request{};
    request.armor = &armor;
    PlayerContext context{};
    context.field_50 = 0x50505050;
    int manager = 0;
    void* result = standin_reqPlayer(&manager, &context, &request);
    const CallRecord& record = last_call(GameFunction::reqPlayer);
    check_received("reqPlayer", record, {raw(&manager), raw(&context), raw(&request), 0}, 3, nullptr);
    // field_50 was set before the call, and peeked is what the game's function read through its
    // second argument. Equal values show that the context was still reachable and unchanged at
    // that moment.
    if (record.peeked != context.field_50) say_mismatch("reqPlayer read another value at a2+0x50");
    if (raw(result) != record.result) say_mismatch("reqPlayer result changed on its way back");
    std::string ids;
    // Taken from the record and not from armor, so the line shows the ids as they arrived.
    for (std::int32_t id : record.armor) ids += " " + std::to_string(id);
    // The mask keeps the upper 16 bits, which must equal the tag; the lower 48 bits may differ
    // without changing the answer.
    say("player" + ids + " -> " + ((raw(result) & 0xFFFF000000000000ULL) == player_result_tag ? "player result" : "other result"));
}

void cmd_pak(const std::string& argument) {
    say("pak + " + argument + " -> " + std::to_string(pak_add(widen(argument))));
}

void cmd_loose(const std::string& argument) {
    // Creates the loose file with every folder on its way.
    std::wstring path = widen(argument);
    // Creates each prefix that ends before a separator: "natives/STM/a.tex" makes "natives", then
    // "natives/STM". Parents must come first, as CreateDirectoryW makes one level at a time. Its
    // result is ignored because the folder often exists already; if one really could not be made,
    // creating the file below fails and is reported.
    for (std::size_t slash = path.find_first_of(L"\\/"); slash != std::wstring::npos;
         slash = path.find_first_of(L"\\/", slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    }
    // CREATE_ALWAYS empties an existing file, so the step can be repeated. The share mode of 0
    // keeps others from opening the file until the handle is closed, which therefore has to happen
    // before a later step loads it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        say("loose + " + argument + " -> error " + std::to_string(GetLastError()));
        return;
    }
    DWORD written = 0;
    WriteFile(file, "loose", 5, &written, nullptr);
    CloseHandle(file);
    say("loose + " + argument);
}

void cmd_folder(const std::string& argument) {
    // Creates the folder with every folder on its way.
    const std::wstring path = widen(argument);
    // Makes the parents only, since no separator follows the last name; the call after the loop
    // makes that one. With a trailing slash the loop has already made them all, and the last call
    // finds the folder existing.
    for (std::size_t slash = path.find_first_of(L"\\/"); slash != std::wstring::npos;
         slash = path.find_first_of(L"\\/", slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    }
    // A folder that is already there counts as made, so scenarios can be run again in the same
    // place. The error code is looked at only when the call has failed.
    const bool made = CreateDirectoryW(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
    say("folder + " + argument + (made ? "" : " -> error " + std::to_string(GetLastError())));
}

void cmd_delete(const std::string& argument) {
    // A failed deletion is put in the result line and does not stop the scenario.
    const bool deleted = DeleteFileW(widen(argument).c_str()) != 0;
    say("loose - " + argument + (deleted ? "" : " -> error " + std::to_string(GetLastError())));
}

void cmd_hooks(const std::string&) { say("hooks: " + hooked_entry_names()); }

void cmd_expect_hooks(const std::string& argument) {
    // Waits (generously) until each named entry is hooked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> missing;
    do {
        // Emptied on every round, so that after the wait the list holds just the names that were
        // still not hooked at the last look.
        missing.clear();
        std::size_t begin = 0;
        while (begin < argument.size()) {
            std::size_t end = argument.find(' ', begin);
            // The last name has no blank after it and runs to the end of the text. begin then
            // becomes size() + 1, which ends the loop.
            if (end == std::string::npos) end = argument.size();
            const std::string name = argument.substr(begin, end - begin);
            const GameEntry* entry = find_entry(name);
            // Doubled blanks produce empty names, which are skipped. A name that is no entry
            // counts as missing, so a misspelt one uses up the full wait and is then listed. An
            // empty argument has nothing to wait for and succeeds at once.
            if (!name.empty() && (entry == nullptr || !entry_is_hooked(*entry))) missing.push_back(name);
            begin = end + 1;
        }
        if (missing.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    std::string names;
    for (const std::string& name : missing) names += " " + name;
    say(missing.empty() ? "hooks live: " + argument : "hooks missing:" + names);
}

void cmd_expect_log(const std::string& argument) {
    // Waits (generously) until the log holds the text: a hook goes live a
    // moment before the plugin logs it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads the log afresh on each call, as it may grow between looks. A log that cannot be had
    // yet is treated as empty text, so the wait goes on.
    auto log_has_it = [&] { return read_plugin_log().value_or(std::string()).find(argument) != std::string::npos; };
    bool found = log_has_it();
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = log_has_it();
    }
    say((found ? "log has: " : "log lacks: ") + argument);
}

void cmd_echo(const std::string& argument) { say(argument); }

void cmd_scribble(const std::string& argument) {
    // Just the exact word "on" switches it on; other text, including none, switches it off. The
    // setting outlives this step and applies to later ones until it is changed.
    scribble_loaded_paths = argument == "on";
    say(std::string("scribble ") + (scribble_loaded_paths ? "on" : "off"));
}

// Rows are searched from the top and the first match runs. A command should not share its name
// with a scenario: a bare word is tried as a scenario first, so the command could be reached only
// with an argument.
const std::vector<Command> command_table = {
    {"load", "<path>", cmd_load},
    {"hash", "<path>", cmd_hash},
    {"check", "<path>", cmd_check},
    {"look", "<path>", cmd_look},
    {"close", "", cmd_close},
    {"step2", "<path>", cmd_step2},
    {"player", "<id> <id> <id> <id> <id> | (null) | (no armour)", cmd_player},
    {"pak", "<path>", cmd_pak},
    {"loose", "<path>", cmd_loose},
    {"folder", "<path>", cmd_folder},
    {"delete", "<path>", cmd_delete},
    {"hooks", "", cmd_hooks},
    {"expect-hooks", "<entry names>", cmd_expect_hooks},
    {"expect-log", "<text>", cmd_expect_log},
    {"echo", "<text>", cmd_echo},
    {"scribble", "on | off", cmd_scribble},
    {"storm", "[<threads> <requests per thread>]", run_storm},
    {"exit-storm", "[<threads>] [disk]", run_exit_storm},
    {"exit-calls", "<path>", cmd_exit_calls},
    {"load-shadow", "<path>", cmd_load_shadow},
    {"dump", "<file>", cmd_dump},
    {"unpack", "[gap]", cmd_unpack},
    {"wait", "", cmd_wait},
    {"foreign-calls", "", cmd_foreign_calls},
};

// Steps are written as they would be typed. Names outside ASCII are spelt as UTF-8 bytes, such as
// \xC4\x80 for U+0100. A hex escape swallows all hex digits that follow it, so a name that goes on
// with 0-9 or a-f after one needs the literal split there. "detect" has no steps and succeeds
// without doing anything.
const std::vector<Scenario> scenario_table = {
    {"detect", "only the plugin's detection; no calls", {}},
    {"basic",
     "each game function once: packed, loose and missing files, a hash, a player request",
     {
         "pak natives/STM/gui/title.tex.719",
         "loose natives/STM/loose/readme.txt",
         "load natives/STM/gui/title.tex.719",
         "load natives/STM/loose/readme.txt",
         "load natives/STM/nowhere.tex.719",
         "load (null)",
         "hash natives/STM/gui/title.tex.719",
         "check natives/STM/gui/title.tex.719",
         "check natives/STM/nowhere.tex.719",
         "look natives/STM/gui/title.tex.719",
         "look natives/STM/nowhere.tex.719",
         "close",
         "step2 natives/STM/gui/title.tex.719",
         "player 7 7 7 7 7",
     }},
    {"loads",
     "a packed file, one packed and loose, one only loose: where each load comes from",
     {
         "pak natives/STM/gui/title.tex.719",
         "pak natives/STM/gui/logo.tex.719",
         "loose natives/STM/gui/logo.tex.719",
         "loose natives/STM/mods/extra.tex.719",
         "load natives/STM/gui/title.tex.719",
         "load natives/STM/gui/logo.tex.719",
         "load natives/STM/mods/extra.tex.719",
     }},
    {"loose-files",
     "a packed file loaded and checked before and after its loose file is added, deleted and added again",
     {
         "echo -- a packed file before, while and after its loose file is on disk "
         "(check: CheckFileInPak's answer, -1 = not packed)",
         "pak natives/STM/gui/title.tex.719",
         "load natives/STM/gui/title.tex.719",
         "loose natives/STM/gui/title.tex.719",
         "check natives/STM/gui/title.tex.719",
         "load natives/STM/gui/title.tex.719",
         "check natives/STM/gui/title.tex.719",
         "delete natives/STM/gui/title.tex.719",
         "check natives/STM/gui/title.tex.719",
         "check natives/STM/gui/title.tex.719",
         "load natives/STM/gui/title.tex.719",
         "loose natives/STM/gui/title.tex.719",
         "load natives/STM/gui/title.tex.719",
     }},
    {"loose-edges",
     "loads of odd paths: null, empty, a folder, past 260 units, forbidden characters, "
     "a character the OEM code page lacks",
     {
         "load (null)",
         "load ",
         "pak natives/STM/folder.tex.719",
         "folder natives/STM/folder.tex.719",
         "load natives/STM/folder.tex.719",
         "pak " STANDIN_LONG_PATH,
         "load " STANDIN_LONG_PATH,
         "loose " STANDIN_LONG_PATH,
         "load " STANDIN_LONG_PATH,
         "pak natives/STM/a<b>c|d\"e*f?.tex.719",
         "load natives/STM/a<b>c|d\"e*f?.tex.719",
         "pak natives/STM/\xE4\xB8\xAD\xE6\x96\x87.tex.719",
         "loose natives/STM/\xE4\xB8\xAD\xE6\x96\x87.tex.719",
         "load natives/STM/\xE4\xB8\xAD\xE6\x96\x87.tex.719",
     }},
    {"device-names",
     "packed files named like DOS devices in a folder that exists: none of them is a loose file",
     {
         "folder natives/STM",
         "pak natives/STM/con.tex",
         "load natives/STM/con.tex",
         "pak natives/STM/aux.tex.719",
         "load natives/STM/aux.tex.719",
         "pak natives/STM/nul",
         "load natives/STM/nul",
         "pak natives/STM/prn.user.2",
         "load natives/STM/prn.user.2",
         "pak natives/STM/com1",
         "load natives/STM/com1",
         "pak natives/STM/lpt1",
         "load natives/STM/lpt1",
         "pak natives/STM/conin$",
         "load natives/STM/conin$",
     }},
    {"best-fit-names",
     "packed files whose names the OEM code page names only by a best fit, beside a loose file of that "
     "fitted name; and a packed file whose name the code page holds, beside its loose file",
     {
         "pak natives/STM/\xC4\x80mblem.tex",  // U+0100, fitted as A
         "loose natives/STM/Amblem.tex",
         "load natives/STM/\xC4\x80mblem.tex",
         "pak natives/STM/it\xE2\x80\x99s.tex",  // U+2019, fitted as '
         "loose natives/STM/it's.tex",
         "load natives/STM/it\xE2\x80\x99s.tex",
         "pak natives/STM/caf\xC3\xA9.tex",  // U+00E9, in code page 437
         "loose natives/STM/caf\xC3\xA9.tex",
         "load natives/STM/caf\xC3\xA9.tex",
     }},
    {"reqPlayer",
     "full armour sets: each brings its own shadow mesh from disk while worn, and taking one off goes back",
     {
         "pak natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "pak natives/STM/player/mod/f/pl_Leather_Hunter_shadow.mesh.2109148288",
         "loose natives/STM/player/mod/f/pl_Leather_Hunter_shadow.mesh.2109148288",
         "loose natives/STM/player/mod/f/pl_Vaik_shadow.mesh.2109148288",
         "loose natives/STM/player/mod/f/pl_ab_shadow.mesh.2109148288",
         "loose natives/STM/player/mod/f/pl_Kamura_Legacy_Set_shadow.mesh.2109148288",
         "echo -- no full set yet: the packed bone shadow mesh",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "echo -- full Leather_Hunter set (id 1): its own shadow mesh, longer than the game's path",
         "player 1 1 1 1 1",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "echo -- other meshes are left alone",
         "load-shadow natives/STM/player/mod/f/pl_body_shadow.mesh.2109148288",
         "load-shadow natives/STM/player/mod/f/pl_bone_body.mesh.2109148288",
         "echo -- one piece taken off: back to the bone shadow mesh",
         "player 1 1 1 1 3",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "echo -- full Vaik set (id 3): as long as bone, and ab (id 4): shorter, both in a buffer of the plugin too",
         "player 3 3 3 3 3",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "player 4 4 4 4 4",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "echo -- full Kamura_Legacy_Set set (id -7): negative ids name sets too",
         "player -7 -7 -7 -7 -7",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "echo -- full Rathalos_Soul set (id 5) has no shadow mesh on disk: the game's own",
         "player 5 5 5 5 5",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
         "echo -- the Leather_Hunter mesh deleted while worn: the game's own again",
         "player 1 1 1 1 1",
         "delete natives/STM/player/mod/f/pl_Leather_Hunter_shadow.mesh.2109148288",
         "load-shadow natives/STM/player/mod/f/pl_bone_shadow.mesh.2109148288",
     }},
};

}  // namespace

// The table is built during static initialisation, so another source file's static initialisers
// must not count on it being filled. The same holds for scenarios().
const std::vector<Command>& commands() { return command_table; }
const std::vector<Scenario>& scenarios() { return scenario_table; }

// Returns false only for an unknown word, either in the step itself or in a step of a scenario.
// Mismatches and failed file operations are reported as output and leave the result true.
bool run_step(std::string_view step) {
    const std::size_t blank = step.find(' ');
    const std::string_view word = step.substr(0, blank);
    // Splits at the first blank only: "player 1 1 1 1 3" gives "player" and "1 1 1 1 3". The case
    // without a blank is needed because npos + 1 wraps to 0, and substr(0) would hand the command
    // its own name as the argument.
    const std::string argument(blank == std::string_view::npos ? std::string_view{} : step.substr(blank + 1));
    for (const Scenario& scenario : scenario_table) {
        // Scenarios take no argument, so a step with a blank in it is never one.
        if (word != scenario.name || blank != std::string_view::npos) continue;
        for (const char* inner : scenario.steps) {
            // An unknown step ends the scenario, and the steps after it do not run. A scenario may
            // name another one, but a chain leading back to itself would recurse without end.
            if (!run_step(inner)) return false;
        }
        return true;
    }
    for (const Command& command : command_table) {
        if (word != command.name) continue;
        command.run(argument);
        return true;
    }
    say("unknown command: " + std::string(step));
    return false;
}

void print_driver_help() {
    std::printf("commands:\n");
    // Printed from the tables that run_step searches, so a new row appears in the help without a
    // change here. The texts go to %s and must be NUL-terminated strings.
    for (const Command& command : command_table) std::printf("  %s %s\n", command.name, command.usage);
    std::printf("scenarios:\n");
    for (const Scenario& scenario : scenario_table) std::printf("  %s: %s\n", scenario.name, scenario.summary);
}
