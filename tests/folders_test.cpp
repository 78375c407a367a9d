// The folders named at start-up from HOME, XDG_CACHE_HOME and XDG_STATE_HOME.

#include "engine/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/path.h"
#include "support/scratch.h"

using namespace testsupport;

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(InstallerFolders, FollowHomeAndCreateTheCache) {
    installer::Folders f;
    ScratchDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CACHE_HOME", nullptr);
    f = installer::foldersFromEnvironment();
    EXPECT_EQ(f.cache, home / ".cache/pemberoak-modpack-installer");
    EXPECT_TRUE(isDir(f.cache));
    EXPECT_EQ(f.game, home / ".minecraft");
    EXPECT_EQ(f.backupParent, home / ".local/share");
    EXPECT_FALSE(isDir(f.game));
    EXPECT_FALSE(isDir(f.backupParent));

    // An existing cache is used with its contents.
    writeFile(f.cache + "/kept.jar", "x");
    f = installer::foldersFromEnvironment();
    EXPECT_EQ(readFile(f.cache + "/kept.jar"), "x");
}

TEST(InstallerFolders, XdgCacheHomeWinsUnlessEmpty) {
    installer::Folders f;
    ScratchDir home, cache;
    ScopedEnv h("HOME", home.path().c_str());
    {
        ScopedEnv x("XDG_CACHE_HOME", cache.path().c_str());
        f = installer::foldersFromEnvironment();
        EXPECT_EQ(f.cache, cache / "pemberoak-modpack-installer");
        EXPECT_TRUE(isDir(f.cache));
    }
    {
        ScopedEnv x("XDG_CACHE_HOME", "");
        f = installer::foldersFromEnvironment();
        EXPECT_EQ(f.cache, home / ".cache/pemberoak-modpack-installer");
    }
}

TEST(InstallerFolders, EmptyHomeGivesPathsRelativeToTheWorkingFolder) {
    installer::Folders f;
    ScratchDir work, cache;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    ScopedEnv h("HOME", "");
    ScopedEnv x("XDG_CACHE_HOME", "relcache");  // used unchanged, even when relative
    f = installer::foldersFromEnvironment();
    EXPECT_EQ(f.cache, "relcache/pemberoak-modpack-installer");
    EXPECT_TRUE(isDir(work / "relcache/pemberoak-modpack-installer"));
    EXPECT_EQ(f.game, ".minecraft");
    EXPECT_EQ(f.backupParent, ".local/share");
    EXPECT_EQ(f.state, ".local/state/pemberoak-modpack-installer");
    ASSERT_EQ(chdir(old), 0);
}

TEST(InstallerFolders, FailWhenTheCacheCannotBeNamedOrMade) {
    installer::Folders f;
    ScratchDir home;
    {
        ScopedEnv h("HOME", nullptr);
        ScopedEnv x("XDG_CACHE_HOME", "");
        try {
            f = installer::foldersFromEnvironment();
            FAIL() << "no failure";
        } catch (const platform::Error& e) {
            EXPECT_STREQ(e.what(), "neither $XDG_CACHE_HOME nor $HOME are defined");
        }
    }
    {
        // A cache folder that cannot be made.
        ScopedEnv x("XDG_CACHE_HOME", "/proc/self/no-such-folder");
        try {
            f = installer::foldersFromEnvironment();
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
        f = installer::foldersFromEnvironment();
        EXPECT_EQ(f.cache, home / "file/cache/pemberoak-modpack-installer");
    }
}

// XDG_STATE_HOME and XDG_CACHE_HOME alike (however written: a trailing slash, a link to the folder,
// a path relative to the working folder), or a state folder that is the cache folder through a
// link: the state folder is not the cache folder, where items would be named like the
// installer's own files and pruned with the cache.
TEST(InstallerFolders, OneUserFolderForCacheAndStateKeepsThemApart) {
    ScratchDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ASSERT_EQ(symlink((home / "both").c_str(), (home / "link-to-both").c_str()), 0);
    ASSERT_EQ(::mkdir((home / "other").c_str(), 0755), 0);
    ASSERT_EQ(symlink((home / "both/pemberoak-modpack-installer").c_str(),
                      (home / "other/pemberoak-modpack-installer").c_str()),
              0);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(home.path().c_str()), 0);
    const struct {
        std::string state;
        std::string expected;
    } cases[] = {
        {home / "both", home / "both/pemberoak-modpack-installer-state"},
        {home / "both/", home / "both/pemberoak-modpack-installer-state"},
        {home / "./both", home / "both/pemberoak-modpack-installer-state"},
        {home / "link-to-both", home / "link-to-both/pemberoak-modpack-installer-state"},
        {"both", "both/pemberoak-modpack-installer-state"},
        {home / "other", home / "other/pemberoak-modpack-installer-state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ScopedEnv ch("XDG_CACHE_HOME", (home / "both").c_str());
        ScopedEnv x("XDG_STATE_HOME", c.state.c_str());
        installer::Folders f = installer::foldersFromEnvironment();
        EXPECT_EQ(f.cache, home / "both/pemberoak-modpack-installer");
        EXPECT_EQ(platform::cleanPath(f.state), c.expected);
        EXPECT_TRUE(isDir(f.state));
    }
    ASSERT_EQ(chdir(old), 0);
    ScopedEnv ch("XDG_CACHE_HOME", (home / "cache").c_str());
    ScopedEnv x("XDG_STATE_HOME", (home / "state").c_str());
    EXPECT_EQ(installer::foldersFromEnvironment().state, home / "state/pemberoak-modpack-installer");
}

// The state folder's failure says it is the state folder's: the player can tell it from the cache's.
TEST(InstallerFolders, AStateFolderThatCannotBeMadeIsNamedAsSuch) {
    installer::Folders f;
    ScratchDir home;
    ScopedEnv c("XDG_CACHE_HOME", (home / "cache").c_str());
    ScopedEnv x("XDG_STATE_HOME", "/proc/self/no-such-folder");
    try {
        f = installer::foldersFromEnvironment();
        FAIL() << "no failure";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(
            e.what(),
            "the installer's state folder cannot be made: mkdir /proc/self/no-such-folder: no such file "
            "or directory");
    }
}

}  // namespace
