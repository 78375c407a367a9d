/*
 * Walks a folder tree in two ways. snapshot recurses and records each entry's kind and content, so
 * that two trees can be compared as maps; pemberoakEntries works through a list of folders still
 * to visit and looks only at names. Entries that cannot be examined are left out.
 */
#include "support/tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/scratch.h"

namespace testsupport {
namespace {

void snapshotInto(const std::string& root, const std::string& rel, Tree& tree) {
    std::string path = root + "/" + rel;
    struct stat st;
    // lstat describes a link itself, so a link back to a parent folder cannot make the recursion
    // endless.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        tree[rel] = "dir";
        for (const std::string& name : platform::fs::readDirNames(path))
            snapshotInto(root, rel + "/" + name, tree);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminating null, so its count sets the length; a failure leaves just
        // "link:".
        tree[rel] = "link:" + std::string(target, n > 0 ? n : 0);
    } else {
        tree[rel] = "file:" + readFile(path);
    }
}

}  // namespace

Tree snapshot(const std::string& root) {
    Tree tree;
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return tree;
    for (const std::string& name : platform::fs::readDirNames(root)) snapshotInto(root, name, tree);
    return tree;
}

std::vector<std::string> pemberoakEntries(const std::string& root) {
    std::vector<std::string> found;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        std::string folder = folders.back();
        folders.pop_back();
        struct stat st;
        // Only the root is followed when it is a link.
        if ((folder == root ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        for (const std::string& name : platform::fs::readDirNames(folder)) {
            std::string path = folder + "/" + name;
            if (name.rfind(".pemberoak-", 0) == 0) found.push_back(path);
            // Pushed whatever its kind: the check after popping drops files and links. Folders
            // with a matching name are searched too.
            folders.push_back(path);
        }
    }
    return found;
}

}  // namespace testsupport
