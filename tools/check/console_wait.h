#pragma once
// "Press Enter to close": a check started from Explorer (double-clicked, or
// a file dropped on it) gets a console of its own that closes the moment it
// exits. Only then does it wait; never when it shares its console with the
// command prompt, a script or a pipe that started it, or when its output or
// input is redirected.
#include <string>

// The rule: wait when this process is the only one on its console and both
// standard output and standard input are that console.
bool should_wait_before_closing(unsigned long console_processes, bool stdout_is_console, bool stdin_is_console);

// True when the rule holds now: the check has a console of its own, as when
// Explorer starts it (Windows; never elsewhere).
bool started_alone();

// Asks the system for the rule's inputs and, when it says so, prints "Press
// Enter to close" and waits for a line (Windows; nothing elsewhere).
void wait_before_closing_if_alone();

// Reads one line a user typed or pasted (or a dropped file's path) from
// standard input, without its line end, as UTF-8: from the console as
// Unicode text where standard input is one, otherwise as bytes. False once
// the input has ended.
bool read_typed_line(std::string& line);
