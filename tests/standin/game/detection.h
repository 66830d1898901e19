#pragma once
// The game's wait for the plugin's detection: it watches the plugin's log
// for the method line (and its own entries for hooks) and, in the late
// variant, restores its scrambled entries while the plugin searches.
#include <optional>
#include <string>

// The log's bytes, read with full sharing so the plugin's open log can be
// read; empty when the file cannot be opened (absent, a folder, locked).
std::optional<std::string> read_plugin_log();

// Notes the last write of a log left by an earlier run; call it before the
// plugin is loaded, so that such a log is not read as this run's.
void note_old_log();

// The method the log names in its method line ("MHR", "MHR alt2", "DMC5"),
// or "" when the log holds none.
std::string method_in_log(const std::string& log);

// Seconds after the plugin's load at which scrambled entries are restored.
inline constexpr double restore_after_seconds = 2.5;

// Waits until the log names a method, the entries show hooks, or timeout
// seconds have passed, and reports which. Returns the method's name, or ""
// when none was seen. In the late variant the scrambled entries are
// restored on the way (after restore_after_seconds), even past the timeout,
// and in any case before it returns.
std::string wait_for_detection(double timeout_seconds);
