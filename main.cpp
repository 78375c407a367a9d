// The installer's entry: crash reporting around the window's whole life.

#include "i18n/main.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "engine/recovery.h"
#include "engine/resources.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "platform/run_log.h"
#include "platform/sentry.h"
#include "platform/url.h"
#include "ui/main.h"
#include "ui/process_values.h"

namespace {

// Supplied when the program is built; empty turns crash reporting off.
const std::string dsn = PEMBEROAK_SENTRY_DSN;

// Gives queued crash reports up to two seconds on every way out of main.
struct FlushOnExit {
    ~FlushOnExit() { platform::sentry::flush(std::chrono::nanoseconds(2'000'000'000)); }
};

// The run's log in the installer's state folder. One that cannot be made costs the player
// nothing but the log.
void startLog() {
    try {
        platform::runlog::open(installer::stateDir, platform::getEnv("HOME"));
        platform::runlog::write(std::string("pemberoak-modpack-installer ") + PEMBEROAK_VERSION +
                                ", built for " + platform::redactedUrl(installer::resourceDescriptionURL));
    } catch (const std::exception& e) {
        std::cerr << "no log for this run: " << e.what() << std::endl;
    }
}

}  // namespace

int main() {
    i18n::init();
    platform::sentry::setLanguage(i18n::languageTag(i18n::lang));
    try {
        installer::initFolders();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // One installer at a time: a second one only says so. The lock lasts until the process ends.
    std::optional<platform::FileLock> lock;
    installer::StartState start;
    try {
        lock = installer::lockInstaller(installer::processFolders());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    if (!lock) {
        start.alreadyRunning = true;
    } else {
        startLog();
        // A run that was killed or lost its power mid-way left its journal: undo it before anything else.
        start.recovery = installer::recoverJournal(installer::processFolders(), *lock);
    }

    if (auto failure = platform::sentry::init(dsn)) std::cout << *failure << std::endl;
    FlushOnExit flush;
    try {
        installer::Main(!dsn.empty(), start);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
