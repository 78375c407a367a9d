// The backup folders together: what all of them below their parent hold, and nothing else there.

#include "engine/backup_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scratch.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

namespace stdfs = std::filesystem;

TEST(BackupFolders, TotalBytesCountsOnlyTheInstallersBackupFolders) {
    ScratchDir home;
    const std::string parent = home / "share";
    const std::string first = parent + "/minecraft-backup-2026-01-02-03-04-05";
    const std::string second = parent + "/minecraft-backup-2026-02-03-04-05-06";
    stdfs::create_directories(first + "/mods");
    stdfs::create_directories(second + "/config/deep");
    writeFile(first + "/mods/a.jar", std::string(300, 'a'));
    writeFile(first + "/options.txt", std::string(20, 'o'));
    writeFile(second + "/config/deep/x.cfg", std::string(4000, 'x'));
    // Not the installer's: another name, a file of a backup folder's name, a link of one.
    stdfs::create_directories(parent + "/minecraft-backup-old");
    writeFile(parent + "/minecraft-backup-old/big", std::string(100000, 'b'));
    writeFile(parent + "/minecraft-backup-2026-03-03-03-03-03", std::string(7000, 'f'));
    stdfs::create_directories(home / "elsewhere");
    writeFile(home / "elsewhere/huge", std::string(50000, 'h'));
    stdfs::create_directory_symlink(home / "elsewhere", parent + "/minecraft-backup-2026-04-04-04-04-04");
    // A link inside a backup folder is not followed.
    stdfs::create_symlink(home / "elsewhere/huge", first + "/mods/link.jar");

    EXPECT_EQ(installer::backup_folder::bytes(first), 320u);
    EXPECT_EQ(installer::backup_folder::totalBytes(parent), 4320u);
    EXPECT_EQ(installer::backup_folder::totalBytes(home / "none"), 0u) << "no backup made yet";
}

}  // namespace
