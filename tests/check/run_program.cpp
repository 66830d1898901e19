/*
 * Runs a program as a child process and collects its exit code, standard output and standard
 * error, ending it if it outlasts a timeout. Both public runners go through run_with, which sends
 * output to a temporary file and polls the child until it ends. They differ in where standard
 * error goes: a second temporary file, or a pseudo-terminal that has to be emptied while the child
 * runs.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

// Runs the program with standard error on err_fd; terminal, when not -1, is
// the master side of err_fd's pseudo-terminal, drained into terminal_output.
ProgramRun run_with(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                    std::chrono::seconds timeout, int err_fd, int terminal, std::string& terminal_output) {
    ProgramRun run;
    char out_name[] = "/tmp/brambleclock-run-out-XXXXXX";
    const int out_fd = mkstemp(out_name);
    if (out_fd < 0 || err_fd < 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        // In a process group of its own, so that a timeout ends its children too.
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (terminal >= 0) close(terminal);
        // Exit code 127 here matches the one exec_program uses when the program can't be started,
        // so a caller sees the same code for both.
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        exec_program(argv);
    }
    if (child > 0) {
        run.started = true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        // A pseudo-terminal buffers only a limited amount, so a child that writes a lot would
        // block until the timeout if nobody read the master side. The zero poll timeout makes this
        // return at once when nothing is waiting.
        const auto drain = [&] {
            if (terminal < 0) return;
            pollfd ready{terminal, POLLIN, 0};
            char buffer[4096];
            while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
                const ssize_t got = read(terminal, buffer, sizeof buffer);
                if (got <= 0) break;
                terminal_output.append(buffer, static_cast<std::size_t>(got));
            }
        };
        while (waitpid(child, &status, WNOHANG) == 0) {
            drain();
            if (std::chrono::steady_clock::now() > deadline) {
                run.timed_out = true;
                // The negative id addresses the whole process group the child made with setpgid.
                // The blocking waitpid then reaps the child.
                kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Picks up what the child wrote between the last pass of the loop and its exit.
        drain();
        // After a timeout or death by a signal, exit_code keeps its initial value.
        if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    }
    close(out_fd);
    run.out = file_text(out_name);
    unlink(out_name);
    return run;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                       std::chrono::seconds timeout) {
    char err_name[] = "/tmp/brambleclock-run-err-XXXXXX";
    const int err_fd = mkstemp(err_name);
    std::string unused;
    ProgramRun run = run_with(argv, folder, timeout, err_fd, -1, unused);
    if (err_fd >= 0) close(err_fd);
    run.err = file_text(err_name);
    unlink(err_name);
    return run;
}

ProgramRun run_program_on_terminal(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    std::string output;
    ProgramRun run = run_with(argv, {}, timeout, slave, master, output);
    close(slave);
    close(master);
    run.err = output;
    return run;
}

void exec_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Terminals usually turn "\n" into "\r\n", so "a\r\nb\n" gives "a" and "b", as plain file
        // output would.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
