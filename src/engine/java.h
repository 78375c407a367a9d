#pragma once

#include <stop_token>
#include <string>

#include "platform/process.h"

namespace installer {

// Where players' Java lives when "java" is not on the search path.
struct JavaPlaces {
    std::string javaHome;                 // JAVA_HOME; "" when unset
    std::string home;                     // HOME; the game launcher keeps its runtimes in .minecraft/runtime
    std::string jvmDir = "/usr/lib/jvm";  // the system's Java installations
};

// JAVA_HOME and HOME from the environment.
JavaPlaces javaPlaces();

// No Java anywhere: the search path's text, `exec: "java": executable file not found in $PATH`.
class JavaNotFoundError : public platform::ExecError {
public:
    using ExecError::ExecError;
};

// The java program for Forge's installer: the one on the search path; else JAVA_HOME/bin/java;
// else the newest of the game launcher's runtimes (home/.minecraft/runtime/.../bin/java) that
// runs; else the newest of jvmDir/*/bin/java that runs. "Runs": `java -version` exits with 0
// within 10 s. Newest: by the JAVA_VERSION of the runtime's release file, else by the first
// number in its folder's name. Raises JavaNotFoundError when there is none.
std::string findJava(const JavaPlaces& places, const std::stop_token& stop = {});

}  // namespace installer
