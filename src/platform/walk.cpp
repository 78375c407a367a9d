#include "platform/walk.h"

#include <sys/stat.h>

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

void walk(const std::string& root, const WalkVisitor& visit) {
    struct stat st;
    if (int err = fs::lstatErrno(root, &st)) {
        FsError e("lstat", root, err);
        visit(root, &e);
        return;
    }
    walkEntry(root, st, visit);
}

}  // namespace platform
