// After an installation the cache keeps only what the pack still names; the installer's own files
// and the player's are never the cache's, wherever the folders lie and however they are spelled.
#include "engine/cache_prune.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "support/scratch.h"

using testsupport::ScratchDir;

namespace {

// The files and links below root (links not followed), by their path below it.
std::set<std::string> entriesBelow(const std::string& root, const std::string& rel = "") {
    // Each call lists one folder and passes its path down as rel, so results stay relative to the
    // first root. A folder adds only what lies below it: an empty one leaves no trace in the set.
    std::set<std::string> out;
    for (const std::string& name : platform::fs::readDirNames(rel.empty() ? root : root + "/" + rel)) {
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (platform::fs::lstatErrno(root + "/" + path, &st) != 0) continue;
        // The mode comes from lstat, so a link to a folder counts as one entry and is not entered.
        // A row whose "c" links to "cache" therefore yields "c" once and the files under "cache/"
        // only.
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& below : entriesBelow(root, path)) out.insert(below);
        } else {
            out.insert(path);
        }
    }
    return out;
}

installer::description descNaming(const std::vector<std::string>& items, const std::string& forge) {
    installer::description desc;
    for (const std::string& name : items) desc.Resources.push_back({"", name, "", "mods", false, {}});
    desc.Forge.Name = forge;
    return desc;
}

// Holds the working folder at dir for the holder's life.
class WorkingFolder {
public:
    // Failures are reported with ADD_FAILURE because the fatal assertions return from the
    // function, which a constructor or destructor does not allow. The test goes on after one.
    explicit WorkingFolder(const std::string& dir) {
        char old[4096];
        if (getcwd(old, sizeof old)) old_ = old;
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    }
    // An empty old_ means the former folder could not be read, so there is nothing to go back to.
    ~WorkingFolder() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
    // A copy would change the folder back a second time, when it is destroyed.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::string old_;
};

// The earlier installation named a.jar, old.jar, forge-old.jar, sub/deep.jar and gone-link.jar;
// this one names a.jar and forge.jar. The player keeps notes.txt in the cache.
TEST(CachePrune, DeletesOnlyTheCachesOwnItemsThePackNoLongerNames) {
    struct Case {
        const char* name;
        const char* cache;  // the cache folder as spelled, below the scratch folder
        const char* state;  // the state folder as spelled: below the scratch folder, or relative
                            // to it when the row works from there
        std::vector<std::pair<std::string, std::string>> links;  // made first: name, target
        bool fromScratch;                                        // the working folder is the scratch folder
        bool recorded;  // the earlier installation's names are recorded
        // Names relative to the cache folder, as pruneCache returns them, whereas left holds paths
        // from the scratch folder.
        std::set<std::string> deleted;
        std::set<std::string> left;  // below the scratch folder afterwards (the record aside)
    };
    // What stays in each row whose files end up in "cache". a.jar and forge.jar are still named,
    // and notes.txt is in no record. gone-link.jar is recorded and no longer named, yet stays:
    // unlike old.jar, it is a link.
    const std::set<std::string> cacheLeft = {"cache/a.jar", "cache/forge.jar", "cache/notes.txt",
                                             "cache/sub/deep.jar", "cache/gone-link.jar"};
    // Takes its first set by value, so each row extends a copy and cacheLeft stays as it is.
    auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    // Where the state folder is the cache folder itself, or holds it, nothing may go even with a
    // record; with state below the cache, pruning works as usual. Paths in left are the real ones:
    // with "state" linked to "cache", the lock written through "state" is expected as
    // "cache/lock", beside the link "state".
    const Case cases[] = {
        {"state apart",
         "cache",
         "state",
         {},
         false,
         true,
         {"old.jar", "forge-old.jar"},
         with(cacheLeft, {"state/install-record", "state/lock"})},
        {"no record of earlier names",
         "cache",
         "state",
         {},
         false,
         false,
         {},
         with(cacheLeft, {"cache/old.jar", "cache/forge-old.jar", "state/install-record", "state/lock"})},
        {"the cache folder is a link to another disk, by a longer path than its own",
         "a-cache-folder-moved-to-a-bigger-disk",
         "state",
         {{"a-cache-folder-moved-to-a-bigger-disk", "cache"}},
         false,
         true,
         {"old.jar", "forge-old.jar"},
         with(cacheLeft, {"a-cache-folder-moved-to-a-bigger-disk", "state/install-record", "state/lock"})},
        {"the cache folder is a link by a shorter path",
         "c",
         "state",
         {{"c", "cache"}},
         false,
         true,
         {"old.jar", "forge-old.jar"},
         with(cacheLeft, {"c", "state/install-record", "state/lock"})},
        {"state is the cache",
         "cache",
         "cache",
         {},
         false,
         true,
         {},
         with(cacheLeft, {"cache/old.jar", "cache/forge-old.jar", "cache/install-record", "cache/lock"})},
        {"state is the cache through a link",
         "cache",
         "state",
         {{"state", "cache"}},
         false,
         true,
         {},
         with(cacheLeft,
              {"state", "cache/old.jar", "cache/forge-old.jar", "cache/install-record", "cache/lock"})},
        {"state is the cache spelled relative",
         "cache",
         "cache",
         {},
         true,
         true,
         {},
         with(cacheLeft, {"cache/old.jar", "cache/forge-old.jar", "cache/install-record", "cache/lock"})},
        {"state below the cache",
         "cache",
         "cache/sub",
         {},
         false,
         true,
         {"old.jar", "forge-old.jar"},
         with(cacheLeft, {"cache/sub/install-record", "cache/sub/lock"})},
        {"state below the cache through a link",
         "cache",
         "state/sub",
         {{"state", "cache"}},
         false,
         true,
         {"old.jar", "forge-old.jar"},
         with(cacheLeft, {"state", "cache/sub/install-record", "cache/sub/lock"})},
        {"state below the cache spelled relative",
         "cache",
         "cache/sub",
         {},
         true,
         true,
         {"old.jar", "forge-old.jar"},
         with(cacheLeft, {"cache/sub/install-record", "cache/sub/lock"})},
        {"the cache below the state folder",
         "state/cache",
         "state",
         {},
         false,
         true,
         {},
         {"state/cache/a.jar", "state/cache/forge.jar", "state/cache/notes.txt", "state/cache/sub/deep.jar",
          "state/cache/gone-link.jar", "state/cache/old.jar", "state/cache/forge-old.jar",
          "state/install-record", "state/lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        // The targets must exist before the folders are made through the links: for "c" linked to
        // "cache", making "c/sub" below then creates "cache/sub".
        for (const auto& [link, target] : c.links) {
            platform::fs::mkdirAll(s / target, 0755);
            ASSERT_EQ(symlink((s / target).c_str(), (s / link).c_str()), 0);
        }
        // Declared after the scratch folder, so it is destroyed first and the process has left
        // that folder before it goes. Empty in rows that spell state absolutely.
        std::optional<WorkingFolder> working;
        if (c.fromScratch) working.emplace(s.path());
        // Only state is ever relative. In such a row the cache is absolute and state is just
        // "cache", so comparing the two spellings would not show that they are one folder.
        const installer::Folders folders{s / c.cache, s / ".minecraft", s / "share",
                                         c.fromScratch ? c.state : s / c.state};
        platform::fs::mkdirAll(folders.cache + "/sub", 0755);
        platform::fs::mkdirAll(folders.state, 0700);
        for (const char* name :
             {"a.jar", "forge.jar", "old.jar", "forge-old.jar", "sub/deep.jar", "notes.txt"})
            testsupport::writeFile(folders.cache + "/" + name, name);
        // The target is relative to the link's own folder, so it leads to the a.jar beside it.
        ASSERT_EQ(symlink("a.jar", (folders.cache + "/gone-link.jar").c_str()), 0);
        for (const char* name : {"install-record", "lock"})
            testsupport::writeFile(folders.state + "/" + name, "the installer's own");
        // The record is written directly, as an earlier run would have left it. Without it pruning
        // knows no earlier names, and old.jar and forge-old.jar stay.
        if (c.recorded)
            platform::fs::replacePrivateFile(
                installer::cacheNamesPath(folders.state),
                installer::encodeCacheNames(platform::cleanPath(folders.cache),
                                            {"a.jar", "old.jar", "forge-old.jar", "gone-link.jar"}));

        // With a record, four names are known: a.jar is still named and gone-link.jar is a link,
        // which leaves old.jar and forge-old.jar to delete.
        const std::vector<std::string> deleted =
            installer::pruneCache(folders, descNaming({"a.jar", "./sub/deep.jar"}, "forge.jar"));
        // Compared as sets, so the order of deletion does not matter here.
        EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()), c.deleted);
        // The record is left out wherever the state folder put it, at the top or below a folder.
        std::set<std::string> left;
        for (const std::string& path : entriesBelow(s.path()))
            if (path != "cache-names" && !path.ends_with("/cache-names")) left.insert(path);
        // The whole scratch folder is compared, so a file lost or added outside the cache fails
        // the row too.
        EXPECT_EQ(left, c.left);
    }
}

// Pruning records this installation's names: the next one deletes what this one named and it
// does not, and a record that is not of this cache folder, or damaged, deletes nothing.
TEST(CachePrune, TheNextInstallationPrunesWhatThisOneNamed) {
    ScratchDir s;
    const installer::Folders folders{s / "cache", s / ".minecraft", s / "share", s / "state"};
    platform::fs::mkdirAll(folders.cache, 0755);
    platform::fs::mkdirAll(folders.state, 0700);
    // forge-2.jar is there from the start although the first run does not name it: a file that no
    // record lists has to survive that run.
    for (const char* name : {"a.jar", "b.jar", "forge-1.jar", "forge-2.jar", "notes.txt"})
        testsupport::writeFile(folders.cache + "/" + name, name);
    // No record exists yet, so the first run deletes nothing and only leaves its names: a.jar,
    // b.jar and forge-1.jar.
    EXPECT_TRUE(installer::pruneCache(folders, descNaming({"a.jar", "b.jar"}, "forge-1.jar")).empty());
    // Of those three the second run still names a.jar, so the other two go. The vector comparison
    // fixes their order as well.
    EXPECT_EQ(installer::pruneCache(folders, descNaming({"a.jar"}, "forge-2.jar")),
              (std::vector<std::string>{"b.jar", "forge-1.jar"}));
    EXPECT_EQ(entriesBelow(folders.cache), (std::set<std::string>{"a.jar", "forge-2.jar", "notes.txt"}));

    const std::string record = installer::cacheNamesPath(folders.state);
    // Each record lists a.jar, which is in the cache, so accepting the record would show as a
    // deletion. One added space is damage enough, and one name with a slash spoils the whole
    // record, not just its own entry.
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"another cache folder's", installer::encodeCacheNames(s / "other", {"a.jar"})},
        {"damaged", installer::encodeCacheNames(folders.cache, {"a.jar"}) + " "},
        {"naming a file below the cache", installer::encodeCacheNames(folders.cache, {"a.jar", "sub/x"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, since pruning records names itself and would replace the
        // bytes under test.
        platform::fs::replacePrivateFile(record, row.bytes);
        // The description names nothing, so no file is kept for being named: only the refusal of
        // the record saves a.jar.
        EXPECT_TRUE(installer::pruneCache(folders, descNaming({}, "")).empty());
        EXPECT_EQ(entriesBelow(folders.cache), (std::set<std::string>{"a.jar", "forge-2.jar", "notes.txt"}));
    }
}

}  // namespace
