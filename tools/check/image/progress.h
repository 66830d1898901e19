#pragma once
// A one-line progress indication on the terminal, redrawn in place; silent
// when standard error is not a terminal, so that logs and pipes stay clean.
#include <cstdint>
#include <string>

class Progress {
public:
    // Shown only when standard error is a terminal and the work is at least
    // min_bytes large.
    Progress(std::uint64_t work_bytes, std::uint64_t min_bytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws "<what> NN%" when the percentage changed.
    void show(const std::string& what, std::uint64_t done, std::uint64_t total);
    // Shows what is being done, for work whose progress cannot be measured.
    void say(const std::string& what);
    // True when the progress is shown at all.
    bool active() const { return active_; }
    // Clears the line.
    void finish();

private:
    bool active_ = false;
    int last_percent_ = -1;
    std::string last_what_;
};
