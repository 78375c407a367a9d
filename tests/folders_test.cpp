// The three folders named at start-up from HOME and XDG_CACHE_HOME.

#include "engine/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "support/scratch.h"

using namespace testsupport;

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(InstallerFolders, FollowHomeAndCreateTheCache) {
    ScratchDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CACHE_HOME", nullptr);
    installer::initFolders();
    EXPECT_EQ(installer::cacheDir, home / ".cache/pemberoak-modpack-installer");
    EXPECT_TRUE(isDir(installer::cacheDir));
    EXPECT_EQ(installer::minecraftDir, home / ".minecraft");
    EXPECT_EQ(installer::backupParentDir, home / ".local/share");
    EXPECT_FALSE(isDir(installer::minecraftDir));
    EXPECT_FALSE(isDir(installer::backupParentDir));

    // An existing cache is used with its contents.
    writeFile(installer::cacheDir + "/kept.jar", "x");
    installer::initFolders();
    EXPECT_EQ(readFile(installer::cacheDir + "/kept.jar"), "x");
}

TEST(InstallerFolders, XdgCacheHomeWinsUnlessEmpty) {
    ScratchDir home, cache;
    ScopedEnv h("HOME", home.path().c_str());
    {
        ScopedEnv x("XDG_CACHE_HOME", cache.path().c_str());
        installer::initFolders();
        EXPECT_EQ(installer::cacheDir, cache / "pemberoak-modpack-installer");
        EXPECT_TRUE(isDir(installer::cacheDir));
    }
    {
        ScopedEnv x("XDG_CACHE_HOME", "");
        installer::initFolders();
        EXPECT_EQ(installer::cacheDir, home / ".cache/pemberoak-modpack-installer");
    }
}

TEST(InstallerFolders, EmptyHomeGivesPathsRelativeToTheWorkingFolder) {
    ScratchDir work, cache;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    ScopedEnv h("HOME", "");
    ScopedEnv x("XDG_CACHE_HOME", "relcache");  // used unchanged, even when relative
    installer::initFolders();
    EXPECT_EQ(installer::cacheDir, "relcache/pemberoak-modpack-installer");
    EXPECT_TRUE(isDir(work / "relcache/pemberoak-modpack-installer"));
    EXPECT_EQ(installer::minecraftDir, ".minecraft");
    EXPECT_EQ(installer::backupParentDir, ".local/share");
    EXPECT_EQ(installer::stateDir, ".local/state/pemberoak-modpack-installer");
    ASSERT_EQ(chdir(old), 0);
}

TEST(InstallerFolders, FailWhenTheCacheCannotBeNamedOrMade) {
    ScratchDir home;
    {
        ScopedEnv h("HOME", nullptr);
        ScopedEnv x("XDG_CACHE_HOME", "");
        try {
            installer::initFolders();
            FAIL() << "no failure";
        } catch (const platform::Error& e) {
            EXPECT_STREQ(e.what(), "neither $XDG_CACHE_HOME nor $HOME are defined");
        }
    }
    {
        // A cache folder that cannot be made.
        ScopedEnv x("XDG_CACHE_HOME", "/proc/self/no-such-folder");
        try {
            installer::initFolders();
            FAIL() << "no failure";
        } catch (const platform::Error& e) {
            EXPECT_STREQ(e.what(), "mkdir /proc/self/no-such-folder: no such file or directory");
        }
    }
    {
        writeFile(home / "file", "");
        ScopedEnv x("XDG_CACHE_HOME", (home / "file/cache").c_str());
        // A plain file where a folder must go: the system reports "not a directory", which is
        // not "missing", so the path is used as it is and the failure shows on first use.
        installer::initFolders();
        EXPECT_EQ(installer::cacheDir, home / "file/cache/pemberoak-modpack-installer");
    }
}

// The state folder's failure says it is the state folder's: the player can tell it from the cache's.
TEST(InstallerFolders, AStateFolderThatCannotBeMadeIsNamedAsSuch) {
    ScratchDir home;
    ScopedEnv c("XDG_CACHE_HOME", (home / "cache").c_str());
    ScopedEnv x("XDG_STATE_HOME", "/proc/self/no-such-folder");
    try {
        installer::initFolders();
        FAIL() << "no failure";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(
            e.what(),
            "the installer's state folder cannot be made: mkdir /proc/self/no-such-folder: no such file "
            "or directory");
    }
}

}  // namespace
