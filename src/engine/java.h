#pragma once

#include <stop_token>
#include <string>

#include "platform/process.h"

namespace installer {

// Where the system keeps its Java installations on Debian: the jvmDir of an installation unless
// it is handed another (InstallInputs::jvmDir).
inline const std::string systemJavaDir = "/usr/lib/jvm";

// Where players' Java lives when "java" is not on the search path.
struct JavaPlaces {
    std::string javaHome;  // JAVA_HOME; "" when unset
    std::string gameDir;   // the game folder: the game launcher keeps its runtimes in its "runtime"
    std::string jvmDir;    // the system's Java installations
};

// JAVA_HOME from the environment, the game folder gameDir and the system's Java installations jvmDir.
JavaPlaces javaPlaces(const std::string& gameDir, const std::string& jvmDir);

// No Java anywhere: the search path's text, `exec: "java": executable file not found in $PATH`.
class JavaNotFoundError : public platform::ExecError {
public:
    using ExecError::ExecError;
};

// The java program for Forge's installer: the one on the search path; else JAVA_HOME/bin/java;
// else the newest of the game launcher's runtimes (gameDir/runtime/.../bin/java) that runs; else the newest
// of jvmDir/*/bin/java that runs. "Runs": `java -version` exits with 0 within 10 s. Newest: by the
// JAVA_VERSION of the runtime's release file, else by the first number in its folder's name. Raises
// JavaNotFoundError when there is none.
std::string findJava(const JavaPlaces& places, const std::stop_token& stop = {});

}  // namespace installer
