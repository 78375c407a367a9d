// After an installation the cache keeps only what the pack still names; the installer's own files
// are never the cache's, wherever the state folder lies.
#include "engine/cache_prune.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/scratch.h"

using testsupport::ScratchDir;

namespace {

// The regular files and links below root, by their path below it.
std::set<std::string> entriesBelow(const std::string& root, const std::string& rel = "") {
    std::set<std::string> out;
    for (const std::string& name : platform::fs::readDirNames(rel.empty() ? root : root + "/" + rel)) {
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (platform::fs::lstatErrno(root + "/" + path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& below : entriesBelow(root, path)) out.insert(below);
        } else {
            out.insert(path);
        }
    }
    return out;
}

TEST(CachePrune, DeletesWhatThePackNoLongerNamesAndNeverTheInstallersOwnFiles) {
    struct Case {
        const char* name;
        const char* state;  // below the scratch folder; the cache is "cache"
        std::set<std::string> left;
        std::set<std::string> deleted;
    } cases[] = {
        {"state apart",
         "state",
         {"cache/a.jar", "cache/forge.jar", "cache/link.jar", "state/install-record", "state/lock"},
         {"old.jar", "sub/deep.jar"}},
        {"state is the cache",
         "cache",
         {"cache/a.jar", "cache/forge.jar", "cache/link.jar", "cache/sub/deep.jar", "cache/old.jar",
          "cache/install-record", "cache/lock"},
         {}},
        {"state below the cache",
         "cache/sub",
         {"cache/a.jar", "cache/forge.jar", "cache/link.jar", "cache/sub/deep.jar",
          "cache/sub/install-record", "cache/sub/lock"},
         {"old.jar"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        const installer::Folders folders{s / "cache", s / ".minecraft", s / "share", s / c.state};
        platform::fs::mkdirAll(folders.cache + "/sub", 0755);
        platform::fs::mkdirAll(folders.state, 0700);
        for (const char* name : {"a.jar", "forge.jar", "old.jar", "sub/deep.jar"})
            testsupport::writeFile(folders.cache + "/" + name, name);
        ASSERT_EQ(symlink("a.jar", (folders.cache + "/link.jar").c_str()), 0);
        for (const char* name : {"install-record", "lock"})
            testsupport::writeFile(folders.state + "/" + name, "the installer's own");
        installer::description desc;
        desc.Resources.push_back({"", "a.jar", "", "mods", false, {}});
        desc.Forge.Name = "forge.jar";

        const std::vector<std::string> deleted = installer::pruneCache(folders, desc);
        EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()), c.deleted);
        std::set<std::string> left;
        for (const std::string& top : {std::string("cache"), std::string("state")})
            if (platform::fs::lstatErrno(s / top) == 0)
                for (const std::string& path : entriesBelow(s.path(), top)) left.insert(path);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
