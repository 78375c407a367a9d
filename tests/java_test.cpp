// Where the Forge step finds java when it is not on the search path.

#include "engine/java.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/run_log.h"
#include "support/scratch.h"

using namespace testsupport;

namespace {

// A java stand-in under home: java -version exits with status; the release file, when version
// is given, says JAVA_VERSION.
void standIn(const std::string& javaHome, int status, const std::string& version = "") {
    // The bin folder comes first because the script is written into it; the version file goes
    // beside bin, in the home itself.
    platform::fs::mkdirAll(javaHome + "/bin", 0755);
    std::string java = javaHome + "/bin/java";
    // Status 1 gives a script that says only exit 1: a java that is there but fails when run. The
    // shell is named by its full path, so the script still starts when PATH holds nothing but an
    // empty folder.
    writeFile(java, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    chmod(java.c_str(), 0755);
    // Without a version no release file is written, so a row such as jvm/java-17-openjdk-amd64
    // leaves only the folder's name to rank it by.
    if (!version.empty())
        writeFile(javaHome + "/release", "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"" + version + "\"\n");
}

}  // namespace

// Each row pins one step of the order: PATH, JAVA_HOME, the launcher's runtimes, the system's
// folder. The launcher's 21.0.3 must win over jvm/java-25, so place counts before version. Among
// system folders 17 must win over 8, though java-8 sorts last as text.
TEST(FindJava, LooksWherePlayersKeepJavaInOrder) {
    struct Case {
        const char* name;
        bool onPath;                                                   // a java stand-in on the search path
        bool javaHome;                                                 // JAVA_HOME set to home/jdk
        std::vector<std::tuple<std::string, int, std::string>> homes;  // java homes: place, status, version
        std::string want;                                              // "" : none found
    } cases[] = {
        {"the search path first",
         true,
         true,
         {{"jdk", 0, ""}, {"h/.minecraft/runtime/a/linux/a", 0, "17"}},
         "bin/java"},
        {"JAVA_HOME next",
         false,
         true,
         {{"jdk", 0, ""}, {"h/.minecraft/runtime/a/linux/a", 0, "17"}},
         "jdk/bin/java"},
        {"a JAVA_HOME without java is passed over",
         false,
         true,
         {{"h/.minecraft/runtime/gamma/linux/gamma", 0, "17.0.8"}},
         "h/.minecraft/runtime/gamma/linux/gamma/bin/java"},
        {"the launcher's newest runtime",
         false,
         false,
         {{"h/.minecraft/runtime/jre-legacy/linux/jre-legacy", 0, "1.8.0_382"},
          {"h/.minecraft/runtime/java-runtime-delta/linux/java-runtime-delta", 0, "21.0.3"},
          {"h/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma", 0, "17.0.8"},
          {"jvm/java-25", 0, ""}},
         "h/.minecraft/runtime/java-runtime-delta/linux/java-runtime-delta/bin/java"},
        {"the newest runtime that runs",
         false,
         false,
         {{"h/.minecraft/runtime/delta/linux/delta", 1, "21.0.3"},
          {"h/.minecraft/runtime/gamma/linux/gamma", 0, "17.0.8"}},
         "h/.minecraft/runtime/gamma/linux/gamma/bin/java"},
        {"the system's newest by its folder's name",
         false,
         false,
         {{"jvm/java-11-openjdk-amd64", 0, ""},
          {"jvm/java-17-openjdk-amd64", 0, ""},
          {"jvm/java-8-openjdk-amd64", 0, ""}},
         "jvm/java-17-openjdk-amd64/bin/java"},
        {"none that runs",
         false,
         false,
         {{"h/.minecraft/runtime/a/linux/a", 1, "17"}, {"jvm/java-17", 1, ""}},
         ""},
        {"none at all, JAVA_HOME set", false, true, {}, ""},
        {"none at all", false, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row keeps one row's java homes out of the next.
        ScratchDir root;
        // PATH points at this empty folder unless the row asks otherwise, so a java installed on
        // the machine running the test cannot be found.
        mkdir((root / "empty").c_str(), 0755);
        mkdir((root / "jvm").c_str(), 0755);
        std::string path = root / "empty";
        if (c.onPath) {
            standIn(root / "path-java", 0);
            path = root / "path-java/bin";
        }
        ScopedEnv pathEnv("PATH", path.c_str());
        for (const auto& [place, status, version] : c.homes) standIn(root / place, status, version);
        // JAVA_HOME is passed even when the row made no jdk folder; that is how a setting that
        // leads nowhere is tested.
        installer::JavaPlaces places{c.javaHome ? root / "jdk" : "", root / "h/.minecraft", root / "jvm"};
        if (c.want.empty()) {
            try {
                installer::findJava(places);
                ADD_FAILURE() << "found a java";
            } catch (const installer::JavaNotFoundError& e) {
                // The message must be the same whether no java exists or those found all exit with
                // 1.
                EXPECT_STREQ(e.what(), "exec: \"java\": executable file not found in $PATH");
            }
            continue;
        }
        // "bin/java" stands for the one on PATH, under path-java; other values are taken from the
        // root, so "jdk/bin/java" becomes root/jdk/bin/java.
        std::string want = c.want == "bin/java" ? root / "path-java/bin/java" : root / c.want;
        EXPECT_EQ(installer::findJava(places), want);
    }
}

TEST(FindJava, TheOneChosenIsNamedInTheLog) {
    ScratchDir root;
    mkdir((root / "empty").c_str(), 0755);
    mkdir((root / "state").c_str(), 0755);
    ScopedEnv pathEnv("PATH", (root / "empty").c_str());
    standIn(root / "h/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma", 0, "17.0.8");
    std::string log = platform::runlog::open(root / "state", root / "h");
    // The jvm folder is not created here, so the search has to cope with its absence.
    installer::findJava({"", root / "h/.minecraft", root / "jvm"});
    // The log is closed before it is read back.
    platform::runlog::close();
    std::string text = readFile(log);
    // The home given to open, root/h, must appear as ~ in the logged path.
    EXPECT_NE(
        text.find("java: ~/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma/bin/java (the game "
                  "launcher's runtime)"),
        std::string::npos)
        << text;
}
