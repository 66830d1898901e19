/*
 * Saves a copy of the printed answer in a new text file, named after the game and the day, in the
 * first folder that accepts it. keep_answer goes through the folders in order and, in each,
 * through numbered names until a file can be created, so an earlier report is not overwritten. It
 * then tells the user on the given stream where the copy is, or that none could be saved.
 */
#include "report_file.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include "utf8_path.h"

#ifdef _WIN32
#include <io.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The most numbered names tried in one folder before the next folder.
constexpr unsigned most_numbers = 100;

// A new file, opened for text, or null; exists tells that a file of that
// name was there (try the next number), and no other failure.
std::FILE* create_new(const std::filesystem::path& path, bool& exists) {
#ifdef _WIN32
    // The exclusive flag makes the test for an existing file and its creation one step, so another
    // run at the same moment cannot have its file overwritten.
    const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "w");
    // On success the stream owns the descriptor and fclose closes it; without a stream it has to
    // be closed here.
    if (file == nullptr) _close(fd);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
#endif
    return file;
}

}  // namespace

std::filesystem::path own_executable() {
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A length equal to the buffer size means the path was cut off. That is treated like a
    // failure, and report_folders then leaves this folder out.
    if (length == 0 || length >= self.size()) return {};
    self.resize(length);
    return self;
#else
    return {};
#endif
}

std::vector<std::filesystem::path> report_folders() {
    std::vector<std::filesystem::path> folders;
#ifdef _WIN32
    if (const std::filesystem::path self = own_executable(); !self.empty()) folders.push_back(self.parent_path());
    wchar_t documents[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents) == S_OK) {
        folders.emplace_back(documents);
    }
    wchar_t temporary[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, temporary) > 0) folders.emplace_back(temporary);
#else
    folders.push_back(std::filesystem::current_path());
    std::error_code error;
    folders.push_back(std::filesystem::temp_directory_path(error));
#endif
    return folders;
}

std::string report_file_name(const std::string& game, const std::string& date, unsigned number) {
    std::string name;
    for (char c : game) {
        const auto u = static_cast<unsigned char>(c);
        // "Game: Two" becomes "Game_ Two". UTF-8 bytes from 0x80 up pass unchanged.
        const bool forbidden = u < 0x20 || std::string("<>:\"/\\|?*").find(c) != std::string::npos;
        name += forbidden ? '_' : c;
    }
    // Windows drops trailing dots and blanks from a name.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) name = "game";
    std::string file = "brambleclock-check " + name + " " + date;
    if (number > 1) file += " (" + std::to_string(number) + ")";
    return file + ".txt";
}

std::string game_of(const std::string& executable) {
    std::string name = executable.substr(executable.find_last_of("\\/") + 1);
    // A name of just ".exe" is kept, as cutting it would leave nothing. Case does not matter:
    // "Hunt.EXE" gives "Hunt".
    if (name.size() > 4) {
        std::string end = name.substr(name.size() - 4);
        for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (end == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

void keep_answer(AnswerCopy& copy, const std::string& game, const std::function<void(std::FILE*)>& print,
                 std::FILE* out) {
    const std::string date = today();
    for (const std::filesystem::path& folder : copy.folders) {
        for (unsigned number = 1; number <= most_numbers; ++number) {
            const std::filesystem::path path = folder / path_of_utf8(report_file_name(game, date, number));
            bool exists = false;
            std::FILE* file = create_new(path, exists);
            if (file == nullptr) {
                if (exists) continue;
                break;  // not writable: the next folder
            }
            // print runs again for each file tried, so it must write the whole answer every time.
            print(file);
            const bool written = std::ferror(file) == 0;
            // fclose stands first so that the file is closed in either case; it can also fail
            // itself when the last buffered text cannot be written.
            if (std::fclose(file) != 0 || !written) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
                break;
            }
            copy.saved = path;
            std::fprintf(out, "\nThis answer is also saved in %s\n", utf8_of(path).c_str());
            return;
        }
    }
    std::fprintf(out, "\nThis answer could not be saved in a file (no folder could be written: beside the check, "
                      "Documents, the temporary folder); copy it from this window.\n");
}
