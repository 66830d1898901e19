#pragma once
// A program run as a child with its output thrown away: its wall time, its
// peak resident memory (getrusage through wait4) and its exit status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;  // -1 when it did not exit normally
};

inline ChildRun run_child(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);  // else the child's copy of the buffer is written again
    const pid_t child = fork();
    if (child == 0) {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        static_cast<void>(null);
        setenv("LC_ALL", "C", 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
