#include "console_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "run_program.h"

namespace {

// The text a terminal shows for the output: "ESC [ n C" (the cursor moved
// right, as Wine's console writes runs of blanks) as n blanks, other
// control sequences and carriage returns left out.
std::string screen_text(const std::string& output) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < output.size() && !((output[end] >= 'A' && output[end] <= 'Z') || (output[end] >= 'a' && output[end] <= 'z'))) {
                ++end;
            }
            if (end >= output.size()) break;
            if (output[end] == 'C') {
                const std::string count = output.substr(i + 2, end - i - 2);
                text.append(count.empty() ? 1 : std::stoul(count), ' ');
            }
            i = end;
        } else if (c != '\r') {
            text += c;
        }
    }
    return text;
}

}  // namespace

ConsoleRun run_on_console(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                          const std::vector<TypedAnswer>& answers, std::chrono::seconds timeout) {
    ConsoleRun run;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 300;
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) return run;
    if (child == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        exec_program(argv);
    }
    run.started = true;
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool ended = false;
    std::size_t shown = 0;
    while (!ended) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 20) > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
        }
        // Each answer waits for its text after where the last one's showed.
        if (run.answered < answers.size()) {
            const std::size_t at = screen_text(output).find(answers[run.answered].after, shown);
            if (at != std::string::npos) {
                shown = at + answers[run.answered].after.size();
                // A moment for the program to go on to read what it asked for.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const std::string& keys = answers[run.answered].keys;
                if (write(terminal, keys.data(), keys.size()) < 0) break;
                ++run.answered;
            }
        }
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ended = true;
        }
    }
    // What it wrote just before it ended.
    for (pollfd ready{terminal, POLLIN, 0}; poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN);) {
        char buffer[4096];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.screen = screen_text(output);
    return run;
}
