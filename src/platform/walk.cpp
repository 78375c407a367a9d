#include "platform/walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"

namespace platform {
namespace {

void walkEntry(const std::string& path, const struct stat& st, const WalkVisitor& visit) {
    if (!S_ISDIR(st.st_mode)) {
        visit(path, nullptr);
        return;
    }
    // The names are read first: the visitor may move or delete the folder, and its former
    // entries are still visited (each then meets "no such file or directory").
    std::vector<std::string> names;
    try {
        names = fs::readDirNames(path);
    } catch (const FsError& e) {
        visit(path, &e);
        return;
    }
    visit(path, nullptr);
    for (const std::string& name : names) {
        std::string child = joinPath(path, name);
        struct stat childSt;
        if (int err = fs::lstatErrno(child, &childSt)) {
            FsError e("lstat", child, err);
            visit(child, &e);
            continue;
        }
        walkEntry(child, childSt, visit);
    }
}

}  // namespace

namespace {

// The resolved path of the link root, or the errno of resolving it.
int resolveLink(const std::string& root, std::string& out) {
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (!resolved) return errno;
    out = resolved;
    std::free(resolved);
    return 0;
}

}  // namespace

std::string followRoot(const std::string& root) {
    struct stat st;
    std::string resolved;
    if (fs::lstatErrno(root, &st) != 0 || !S_ISLNK(st.st_mode) || resolveLink(root, resolved) != 0)
        return root;
    return resolved;
}

void walk(const std::string& root, const WalkVisitor& visit) {
    struct stat st;
    if (int err = fs::lstatErrno(root, &st)) {
        FsError e("lstat", root, err);
        visit(root, &e);
        return;
    }
    if (!S_ISLNK(st.st_mode)) {
        walkEntry(root, st, visit);
        return;
    }
    // The game folder moved to another disk with a link left in its place: only this one
    // link is followed.
    std::string target;
    if (int err = resolveLink(root, target)) {
        FsError e("stat", root, err);
        visit(root, &e);
        return;
    }
    if (int err = fs::lstatErrno(target, &st)) {
        FsError e("lstat", target, err);
        visit(target, &e);
        return;
    }
    walkEntry(target, st, visit);
}

}  // namespace platform
