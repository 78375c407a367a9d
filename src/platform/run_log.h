#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The log of a run, for support: a plain-text file in the installer's state folder, one line per
// event, each led by the time of day. The player's home folder is written as "~"; nothing else
// about the player goes in. Every function is safe to call from any thread, and does nothing
// while no log is open.
namespace platform::runlog {

constexpr size_t sizeLimit = size_t{1} << 20;  // bytes of one run's log
constexpr int runsKept = 5;

// Starts this run's log in folder (which exists): a new file "run-STAMP-PID.log", STAMP the
// local time as "YYYY-MM-DD-hh-mm-ss"; of the run logs there only the newest `keep` stay (this
// one included). Returns the new file's path; raises when it cannot be made.
std::string open(const std::string& folder, const std::string& home, size_t limit = sizeLimit,
                 int keep = runsKept);

// Appends one line. Once the log has reached its limit, lines are left out (one line says so);
// a line written as final (the outcome) is still written, in a part kept for it.
void write(const std::string& line, bool final = false);

// The path of the open log; "" when none is open.
std::string path();

// The last n lines of this run's log (fewer when it has fewer).
std::vector<std::string> tail(size_t n);

// Closes the log (the tests' runs start afresh).
void close();

// text with home written as "~" wherever it stands as a folder of its own.
std::string hideHome(const std::string& text, const std::string& home);

}  // namespace platform::runlog
