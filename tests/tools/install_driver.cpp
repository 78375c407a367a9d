// Runs the representative installation of the all-or-nothing tests in a process of its own,
// so that a test can kill it mid-way, and undoes what a killed run left, as the next start does.
//   install_driver HOME OTHER BACKUP STEP  cleans and places; kills itself (SIGKILL) just before
//                                          change number STEP (-1: never)
//   install_driver HOME OTHER recover      undoes a journal left behind; prints the outcome
// OTHER is the other file system's backup root, or "-" for backups in HOME.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/clean.h"
#include "engine/install.h"
#include "engine/journal.h"
#include "i18n/main.h"
#include "support/game_fixture.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s HOME OTHER BACKUP STEP | HOME OTHER recover\n", argv[0]);
        return 2;
    }
    i18n::init();
    std::string other = argv[2];
    testsupport::GameFixture fixture(argv[1], other == "-" ? "" : other);
    try {
        if (std::string(argv[3]) == "recover") {
            auto outcome = installer::recoverJournal();
            std::printf("%s\n", !outcome ? "none" : outcome->restored ? "restored" : "kept");
            return 0;
        }
        installer::backup = std::string(argv[3]) == "1";
        long stopAt = std::strtol(argv[4], nullptr, 10);
        installer::cleanAndPlace([](const std::string&, int, int) {},
                                 [stopAt](size_t step) {
                                     if (static_cast<long>(step) == stopAt) ::raise(SIGKILL);
                                 });
        std::printf("installed\n");
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
    }
    return 0;
}
