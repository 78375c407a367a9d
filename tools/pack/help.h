// The tool's help: the whole of it, one command's, and the line a usage error points with.
#pragma once

#include <string>

namespace pack {

// The full help text (`--help`, `help`).
std::string usage();

// One command's help with its example (`help COMMAND`, `COMMAND --help`); the full help for a
// name that is no command.
std::string commandHelp(const std::string& name);

bool isCommand(const std::string& name);

// The line below a usage error that says where its help is: the command's own when the error
// is about one, else the whole help.
std::string helpPointer(const std::string& command);

}  // namespace pack
