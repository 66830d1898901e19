#include "start_alone.h"

#include <algorithm>
#include <system_error>

#include "console_wait.h"
#include "image/input_file.h"
#include "image/pe_headers.h"
#include "report_file.h"
#include "utf8_path.h"

#ifdef _WIN32
#include "process/process_find.h"
#endif

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool is_x64_executable(const std::filesystem::path& path) {
    MappedFile mapped;
    if (!mapped.open(path, max_image_size).empty()) return false;
    PeHeaders headers;
    return read_pe_headers(mapped.bytes(), headers).empty();
}

// One of several things found, numbered from 1.
struct Offer {
    std::string text;  // as listed
    StartTarget target;
};

// What a typed line names: a number of the offers, or a file (asked again
// until it is one). False once standard input ends.
bool answer(std::FILE* out, const std::string& question, const std::vector<Offer>& offers, StartTarget& target) {
    std::fprintf(out, "%s\n", question.c_str());
    for (;; std::fprintf(out, "%s\n", question.c_str())) {
        std::string line;
        do {
            if (!read_typed_line(line)) return false;
        } while (typed_path(line).empty());
        const std::string text = typed_path(line);
        if (text.size() < 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const std::size_t number = std::stoul(text);
            if (number >= 1 && number <= offers.size()) {
                target = offers[number - 1].target;
                return true;
            }
        }
        const std::filesystem::path path = path_of_utf8(text);
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        if (!std::filesystem::exists(status)) {
            std::fprintf(out, "There is no file at %s.\n", text.c_str());
            continue;
        }
        if (std::filesystem::is_directory(status)) {
            std::fprintf(out, "%s is a folder; drag the game's .exe itself.\n", text.c_str());
            continue;
        }
        target = StartTarget{};
        target.file = path;
        target.text = text;
        return true;
    }
}

const std::string drag = std::string(path_request) + ":";

bool choose_among(std::FILE* out, const std::string& found, const std::vector<Offer>& offers, StartTarget& target) {
    if (offers.size() == 1) {
        std::fprintf(out, "%s\n\n", offers.front().text.c_str());
        target = offers.front().target;
        return true;
    }
    std::fprintf(out, "%s:\n", found.c_str());
    for (std::size_t i = 0; i < offers.size(); ++i) std::fprintf(out, "  %zu  %s\n", i + 1, offers[i].text.c_str());
    return answer(out, std::string("Type the number of the one to check, or ") + drag, offers, target);
}

#ifdef _WIN32
// The running games with the plugin loaded, or else those with REFramework;
// found says which.
std::vector<Offer> running_games(std::string& found) {
    const std::vector<RunningProcess> running = running_processes();
    std::vector<Offer> offers;
    for (const bool plugin : {true, false}) {
        for (const RunningProcess& p : running) {
            if (!(plugin ? p.has_plugin : p.has_host)) continue;
            Offer offer;
            offer.target.is_process = true;
            offer.target.pid = p.pid;
            offer.target.text = p.exe_name;
            offer.text = p.exe_name + " (process " + std::to_string(p.pid) + ")";
            offers.push_back(offer);
        }
        if (offers.empty()) continue;
        const std::string loaded = std::string(plugin ? "Brambleclock.dll" : "REFramework") + " loaded";
        found = "Found " + std::to_string(offers.size()) + " running games with " + loaded;
        if (offers.size() == 1) offers.front().text = "Checking the running game " + offers.front().text + ", which has " + loaded + ".";
        break;
    }
    return offers;
}
#endif

}  // namespace

std::string typed_path(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    std::string text = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

std::vector<std::filesystem::path> games_in_folder(const std::filesystem::path& folder,
                                                   const std::filesystem::path& self) {
    std::vector<std::filesystem::path> games;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        const std::string name = lower_ascii(utf8_of(path.filename()));
        if (name.size() < 5 || name.substr(name.size() - 4) != ".exe" || name.rfind("brambleclock-check", 0) == 0) {
            continue;
        }
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || (!self.empty() && std::filesystem::equivalent(path, self, ignored))) continue;
        if (is_x64_executable(path)) games.push_back(path);
    }
    std::sort(games.begin(), games.end());
    return games;
}

bool choose_what_to_check(std::FILE* out, StartTarget& target) {
#ifdef _WIN32
    std::string found;
    if (const std::vector<Offer> games = running_games(found); !games.empty()) return choose_among(out, found, games, target);
#endif
    const std::filesystem::path self = own_executable();
    const std::filesystem::path folder = self.empty() ? std::filesystem::current_path() : self.parent_path();
    std::vector<Offer> offers;
    for (const std::filesystem::path& game : games_in_folder(folder, self)) {
        Offer offer;
        offer.target.file = game;
        offer.target.text = utf8_of(game);
        offer.text = utf8_of(game.filename());
        offers.push_back(offer);
    }
    if (offers.size() == 1) offers.front().text = "Checking " + offers.front().text + ", the game's .exe beside the check.";
    if (!offers.empty()) {
        return choose_among(out, "Found " + std::to_string(offers.size()) + " games' .exe files beside the check",
                            offers, target);
    }
    std::fprintf(out,
                 "No running game has Brambleclock.dll or REFramework loaded, and no game's .exe is beside the check "
                 "(in %s).\n",
                 utf8_of(folder).c_str());
    return answer(out, std::string("Start the game and run the check again, or ") + drag, {}, target);
}
