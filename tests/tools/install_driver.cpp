// Runs the representative installation of the all-or-nothing tests in a process of its own,
// so that a test can kill it mid-way, and undoes what a killed run left, as the next start does.
//   install_driver HOME OTHER BACKUP STEP  takes the installer's lock, cleans and places; kills
//                                          itself (SIGKILL) just before change number STEP
//                                          (-1: never), or with STEP "c:N" before deletion N of
//                                          the commit
//   install_driver HOME OTHER recover      takes the lock and undoes a journal left behind;
//                                          prints what it found
// OTHER is the other file system's backup root, or "-" for backups in HOME. Without the lock
// (another driver holds it) either prints "locked" and changes nothing.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/clean.h"
#include "engine/install.h"
#include "engine/recovery.h"
#include "support/game_fixture.h"

namespace {

const char* foundName(installer::Recovery::Found found) {
    switch (found) {
        case installer::Recovery::Found::nothing:
            return "none";
        case installer::Recovery::Found::restored:
            return "restored";
        case installer::Recovery::Found::completed:
            return "completed";
        case installer::Recovery::Found::untrusted:
            return "untrusted";
        case installer::Recovery::Found::notUndone:
            return "not undone";
        case installer::Recovery::Found::notCompleted:
            return "not completed";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s HOME OTHER BACKUP STEP | HOME OTHER recover\n", argv[0]);
        return 2;
    }
    std::string other = argv[2];
    testsupport::GameFixture fixture(argv[1], other == "-" ? "" : other);
    try {
        std::optional<platform::FileLock> lock = installer::lockInstaller(fixture.folders());
        if (!lock) {
            std::printf("locked\n");
            return 0;
        }
        if (std::string(argv[3]) == "recover") {
            std::printf("%s\n", foundName(installer::recoverJournal(fixture.folders(), *lock).found));
            return 0;
        }
        installer::InstallInputs in = fixture.inputs();
        in.backup = std::string(argv[3]) == "1";
        std::string at = argv[4];
        installer::Stage stage = at.rfind("c:", 0) == 0 ? installer::Stage::commit : installer::Stage::change;
        long stopAt = std::strtol(at.c_str() + (stage == installer::Stage::commit ? 2 : 0), nullptr, 10);
        installer::cleanAndPlace(
            in, [](const installer::Progress&) {},
            [stage, stopAt](installer::Stage s, size_t step) {
                if (s == stage && static_cast<long>(step) == stopAt) ::raise(SIGKILL);
            });
        std::printf("installed\n");
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
    }
    return 0;
}
