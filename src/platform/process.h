#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// The program could not be found or started.
class ExecError : public Error {
public:
    using Error::Error;
};

// The program ran and failed: "exit status N" or "signal: NAME".
class ExitError : public Error {
public:
    using Error::Error;
};

// The first "name" on PATH that is not a folder and has an execute bit; an empty PATH
// element stands for the current folder. Raises `exec: "name": executable file not found in $PATH`.
std::string lookPath(const std::string& name);

// Runs program with args (no shell), inheriting environment and working folder, its standard
// streams on /dev/null, and waits for it. Raises "exit status N", "signal: NAME" or the start
// failure; a stop requested through stop ends the wait with Cancelled. The child then keeps
// running, or with killOnStop is killed (SIGKILL) and reaped first: a probe that hangs ends.
void runAndWait(const std::string& program, const std::vector<std::string>& args,
                const std::stop_token& stop = {}, bool killOnStop = false);

}  // namespace platform
