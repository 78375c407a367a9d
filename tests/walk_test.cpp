/*
 * Checks platform::walk against real folders on disk: the order of its visits, the errors it hands
 * to the visitor and its treatment of links. Each test builds a tree in a ScratchDir, walks it
 * with a visitor that turns each call into a string, and compares the complete result, so a
 * missing, extra or reordered visit fails. Errors are compared by their full text, which ties the
 * tests to the wording of FsError too.
 */
#include "platform/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "support/scratch.h"
#include "support/unprivileged.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Every visit as "path" or "path ! message", in the order made.
struct Recorder {
    std::vector<std::string> visits;
    // The visitor holds this Recorder's address, so the Recorder must stay in place and outlive
    // the walk.
    platform::WalkVisitor visitor() {
        return [this](const std::string& path, const platform::FsError* error) {
            visits.push_back(error ? path + " ! " + error->what() : path);
        };
    }
};

}  // namespace

TEST(Walk, VisitsParentsFirstInByteOrderWithoutFollowingLinks) {
    ScratchDir s;
    std::string root = s / "game";
    platform::fs::mkdirAll(root + "/b/sub", 0755);
    platform::fs::mkdirAll(root + "/B", 0755);
    writeFile(root + "/a", "");
    // b/y is written before b/x, so the expected order cannot come from the order of creation.
    writeFile(root + "/b/y", "");
    writeFile(root + "/b/sub/z", "");
    writeFile(root + "/b/x", "");
    ASSERT_EQ(symlink("b", (root + "/c").c_str()), 0);

    Recorder r;
    platform::walk(root, r.visitor());
    // Bytes decide the order, so B (0x42) comes before a (0x61). What lies in b follows b
    // directly, ahead of c; c is a link to b and gets one visit with nothing below it.
    std::vector<std::string> want = {root,          root + "/B",     root + "/a",
                                     root + "/b",   root + "/b/sub", root + "/b/sub/z",
                                     root + "/b/x", root + "/b/y",   root + "/c"};
    EXPECT_EQ(r.visits, want);
}

TEST(Walk, AMissingRootIsOneVisitWithItsError) {
    ScratchDir s;
    Recorder r;
    platform::walk(s / "none", r.visitor());
    // The / binds before the +, so each half is a scratch path with message text stuck to its last
    // name.
    EXPECT_EQ(r.visits,
              std::vector<std::string>{s / "none ! lstat " + s / "none: no such file or directory"});
}

TEST(Walk, NamesOfAFolderGoneMeanwhileArriveWithTheirErrorAndNothingBelow) {
    ScratchDir s;
    std::string root = s / "game";
    platform::fs::mkdirAll(root + "/d/deep", 0755);
    writeFile(root + "/d/f", "");
    writeFile(root + "/e", "");
    std::vector<std::string> visits;
    platform::walk(root, [&](const std::string& path, const platform::FsError* error) {
        visits.push_back(error ? path + " ! " + error->what() : path);
        // d vanishes during its own visit, yet deep and f are still expected: their names must
        // have been read before the visitor heard of d, and the later lstat of each fails.
        if (path == root + "/d") platform::fs::removeAll(path);
    });
    std::vector<std::string> want = {
        root,
        root + "/d",
        root + "/d/deep ! lstat " + root + "/d/deep: no such file or directory",
        root + "/d/f ! lstat " + root + "/d/f: no such file or directory",
        root + "/e",
    };
    EXPECT_EQ(visits, want);
}

TEST(Walk, AFolderThatCannotBeListedCarriesTheListingErrorAndItsContentsAreSkipped) {
    ScratchDir s;
    std::string root = s / "game";
    platform::fs::mkdirAll(root + "/locked", 0755);
    writeFile(root + "/locked/inner", "");
    writeFile(root + "/m", "");
    // The folders above locked are opened to other users, so that locked is the only one to refuse
    // the walk.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((root + "/locked").c_str(), 0), 0);

    // Mode bits do not stop root, so the walk runs unprivileged and brings its visits back as one
    // string.
    std::string got = testsupport::runUnprivileged([&] {
        Recorder r;
        platform::walk(root, r.visitor());
        std::string out;
        for (const std::string& v : r.visits) out += v + "\n";
        return out;
    });
    // With its mode restored, locked can be listed and emptied again.
    chmod((root + "/locked").c_str(), 0755);
    EXPECT_EQ(got,
              root + "\n" + root + "/locked ! open " + root + "/locked: permission denied\n" + root + "/m\n");
}

TEST(Walk, TheVisitorsFailureStopsTheWalk) {
    ScratchDir s;
    std::string root = s / "game";
    platform::fs::mkdirAll(root, 0755);
    for (const char* name : {"a", "b", "c"}) writeFile(root + "/" + name, "");
    std::vector<std::string> visits;
    auto visitor = [&](const std::string& path, const platform::FsError*) {
        visits.push_back(path);
        // Thrown after the push, so b is still recorded and c must not be.
        if (path == root + "/b") throw platform::Error("stop here");
    };
    try {
        platform::walk(root, visitor);
        // Reached only if walk returns normally, that is, if it swallowed the exception.
        ADD_FAILURE() << "the walk went on";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "stop here");
    }
    EXPECT_EQ(visits, (std::vector<std::string>{root, root + "/a", root + "/b"}));
}

TEST(Walk, ARootThatIsALinkIsWalkedAsTheFolderItNamesAndLinksBelowAreNotFollowed) {
    ScratchDir s;
    // The expected paths have their links resolved, so the scratch folder's own path must be
    // resolved too, in case it lies behind a link.
    char* real = realpath(s.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string disk = std::string(real) + "/disk/minecraft";
    free(real);
    platform::fs::mkdirAll(disk + "/mods", 0755);
    platform::fs::mkdirAll(s / "elsewhere", 0755);
    writeFile(disk + "/mods/old.jar", "");
    writeFile(s / "elsewhere/x", "");
    ASSERT_EQ(symlink((s / "elsewhere").c_str(), (disk + "/shaderpacks").c_str()), 0);
    platform::fs::mkdirAll(s / "home", 0755);
    // A relative target is resolved from the folder holding the link: hop starts at the scratch
    // folder, while the second case starts at home and so needs the leading dots.
    ASSERT_EQ(symlink("disk/minecraft", (s / "hop").c_str()), 0);

    struct Case {
        const char* what;
        std::string target;  // what home/.minecraft names
    };
    const Case cases[] = {
        {"absolute link", disk},
        {"relative link", "../disk/minecraft"},
        {"link to a link", s / "hop"},
    };
    const std::vector<std::string> want = {disk, disk + "/mods", disk + "/mods/old.jar",
                                           disk + "/shaderpacks"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string game = s / "home/.minecraft";
        // This fails harmlessly in the first round; later on it clears the previous link, without
        // which symlink would fail.
        unlink(game.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), game.c_str()), 0);
        Recorder r;
        platform::walk(game, r.visitor());
        EXPECT_EQ(r.visits, want);
    }
}

TEST(Walk, ARootLinkThatLeadsNowhereIsOneVisitWithItsError) {
    ScratchDir s;
    struct Case {
        const char* what;
        std::string target;
        const char* reason;
    };
    // In the loop case game names itself, so following it never ends and the system gives up.
    const Case cases[] = {
        {"dangling", s / "nowhere", "no such file or directory"},
        {"loop", s / "game", "too many levels of symbolic links"},
    };
    const std::string game = s / "game";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(game.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), game.c_str()), 0);
        Recorder r;
        platform::walk(game, r.visitor());
        // The link itself exists, so it is stat, which follows it, that fails.
        EXPECT_EQ(r.visits, std::vector<std::string>{game + " ! stat " + game + ": " + c.reason});
    }
}
