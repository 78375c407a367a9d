// The installer's entry: crash reporting around the window's whole life.

#include "i18n/main.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "engine/folders.h"
#include "engine/journal.h"
#include "platform/sentry.h"
#include "ui/main.h"

namespace {

// Supplied when the program is built; empty turns crash reporting off.
const std::string dsn = PEMBEROAK_SENTRY_DSN;

// Gives queued crash reports up to two seconds on every way out of main.
struct FlushOnExit {
    ~FlushOnExit() { platform::sentry::flush(std::chrono::nanoseconds(2'000'000'000)); }
};

}  // namespace

int main() {
    i18n::init();
    try {
        installer::initFolders();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // A run that was killed or lost its power mid-way left its journal: undo it before anything else.
    if (auto outcome = installer::recoverJournal(); outcome && !outcome->restored) {
        std::string where;
        for (const std::string& folder : outcome->keptIn) where += (where.empty() ? " " : ", ") + folder;
        std::cerr << i18n::Localise(i18n::KeptIn) << where << std::endl;
    }

    if (auto failure = platform::sentry::init(dsn)) std::cout << *failure << std::endl;
    FlushOnExit flush;
    try {
        installer::Main(!dsn.empty());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
