/*
 * Finds a java program by trying places in a fixed order and returning the first that qualifies.
 * The search path's program and JAVA_HOME's are taken without being started; for the launcher's
 * runtimes and the system folder, candidate homes are collected, sorted newest first and started
 * in turn until one works. Whatever is found passes through one helper that logs its origin. A
 * stop request also reaches a running probe and surfaces as a cancellation, not as a missing Java.
 */
#include "engine/java.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/retry.h"
#include "platform/run_log.h"

namespace installer {
namespace {

namespace sfs = std::filesystem;
using Version = std::vector<long>;

bool executable(const std::string& path) {
    // stat follows links, so a linked java counts; an execute bit of any class is enough, even one
    // that does not apply to this user.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The numbers of text from its first digit on, as "17.0.8" or "1.8.0_382" give them.
Version numbersIn(const std::string& text) {
    Version v;
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Keeping at most nine digits means stol cannot overflow even a 32-bit long. "1.8.0_382"
        // gives {1, 8, 0, 382}.
        v.push_back(std::stol(text.substr(i, std::min<size_t>(end - i, 9))));
        // Any other character ends the version, so a folder named java-17-openjdk gives {17}.
        if (end >= text.size() || (text[end] != '.' && text[end] != '_')) break;
        i = end + 1;
    }
    return v;
}

// A Java installation's version: its release file's JAVA_VERSION, else its folder's name.
Version versionOf(const std::string& javaHome) {
    std::ifstream release(platform::joinPath(javaHome, "release"));
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("JAVA_VERSION=", 0) == 0) return numbersIn(line);
    }
    return numbersIn(sfs::path(javaHome).filename().string());
}

// Whether `java -version` ends well within a few seconds; a stop through stop ends the wait.
bool runs(const std::string& java, const std::stop_token& stop) {
    std::stop_source probe;
    std::stop_callback outer(stop, [&] { probe.request_stop(); });
    // Declared after probe and so destroyed before it: the destructor requests a stop, which ends
    // the wait early, and joins the thread while probe still exists.
    std::jthread timer([&probe](std::stop_token done) {
        if (platform::retry::waitFor(std::chrono::seconds(10), done)) probe.request_stop();
    });
    try {
        platform::runAndWait(java, {"-version"}, probe.get_token(), true);  // a hung probe is ended
        return true;
    } catch (const platform::Cancelled&) {
        // The timeout and the caller's stop both arrive as Cancelled. The caller's is raised again
        // first, so only a timeout counts as a Java that does not run.
        platform::throwIfStopped(stop);
        return false;  // it took too long
    } catch (const platform::Error&) {
        return false;
    }
}

// The Java installations below root (at most depth folders down) that contain bin/java.
std::vector<std::string> javaHomesBelow(const std::string& root, int depth) {
    std::vector<std::string> found;
    std::error_code ec;
    auto options = sfs::directory_options::skip_permission_denied;
    // A root that cannot be opened gives an empty result; a later failure to advance ends the walk
    // with what was found so far.
    for (sfs::recursive_directory_iterator it(root, options, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        if (executable(platform::joinPath(it->path().string(), "bin/java"))) {
            found.push_back(it->path().string());
            // A home is not searched further, so a runtime nested inside it is not listed
            // separately.
            it.disable_recursion_pending();
        } else if (it.depth() + 1 >= depth) {
            // depth() is 0 for entries directly in root: a limit of 1 looks at those alone, a
            // limit of 4 goes down to depth() 3.
            it.disable_recursion_pending();
        }
    }
    return found;
}

// The newest of homes whose java runs; "" when none does.
std::string newestThatRuns(const std::vector<std::string>& homes, const std::stop_token& stop) {
    std::vector<std::pair<Version, std::string>> byVersion;
    for (const std::string& h : homes) byVersion.emplace_back(versionOf(h), h);
    // Compares number by number, descending: {17, 0, 8} precedes {17}, which precedes {1, 8, 0,
    // 382}. Homes without a version come last, and equal versions are ordered by path.
    std::sort(byVersion.begin(), byVersion.end(), std::greater<>());
    for (const auto& [version, h] : byVersion) {
        std::string java = platform::joinPath(h, "bin/java");
        if (runs(java, stop)) return java;
        platform::runlog::write("java " + java + " does not run (java -version failed); passed over");
    }
    return "";
}

std::string chosen(const std::string& java, const std::string& where) {
    platform::runlog::write("java: " + java + " (" + where + ")");
    return java;
}

}  // namespace

JavaPlaces javaPlaces(const std::string& gameDir, const std::string& jvmDir) {
    return {platform::getEnv("JAVA_HOME"), gameDir, jvmDir};
}

std::string findJava(const JavaPlaces& places, const std::stop_token& stop) {
    try {
        // Only an ExecError leads on to the other places; any other exception leaves findJava.
        return chosen(platform::lookPath("java"), "on the search path");
    } catch (const platform::ExecError&) {
        platform::runlog::write("java: none on the search path; looking where players keep it");
    }
    if (!places.javaHome.empty()) {
        std::string java = platform::joinPath(places.javaHome, "bin/java");
        if (executable(java)) return chosen(java, "JAVA_HOME");
        platform::runlog::write("java: JAVA_HOME is " + places.javaHome + ", which holds no bin/java");
    }
    if (!places.gameDir.empty()) {
        // The launcher keeps each runtime as runtime/COMPONENT/PLATFORM/COMPONENT/bin/java.
        std::string runtimes = platform::joinPath(places.gameDir, "runtime");
        std::string java = newestThatRuns(javaHomesBelow(runtimes, 4), stop);
        if (!java.empty()) return chosen(java, "the game launcher's runtime");
    }
    std::string java = newestThatRuns(javaHomesBelow(places.jvmDir, 1), stop);
    if (!java.empty()) return chosen(java, "installed on the system");
    platform::runlog::write("java: not found (search path, JAVA_HOME, ~/.minecraft/runtime, " +
                            places.jvmDir + ")");
    throw JavaNotFoundError("exec: \"java\": executable file not found in $PATH");
}

}  // namespace installer
