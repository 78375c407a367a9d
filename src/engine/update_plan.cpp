#include "engine/update_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "engine/clean.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/walk.h"
#include "platform/zip.h"

namespace installer {

namespace fs = platform::fs;

namespace {

constexpr size_t chunk = 1 << 20;

// path's part below base ("." for base itself); both clean, path at or below base.
std::string below(const std::string& base, const std::string& path) {
    if (path == base) return ".";
    return path.substr(base == "/" ? 1 : base.size() + 1);
}

void addWithParents(std::set<std::string>& dirs, std::string rel) {
    while (rel != "." && !rel.empty() && dirs.insert(rel).second) rel = platform::parentPath(rel);
}

// One archive of the cache, opened once while its entries are compared.
struct OpenArchive {
    fs::File file;
    std::unique_ptr<platform::zip::Archive> archive;
};

// Reads up to n bytes from fd at offset at, as many as there are.
size_t readAt(int fd, char* buffer, size_t n, off_t at, const std::string& path) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, buffer + done, n - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw platform::FsError("read", path, errno);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

class Planner {
public:
    Planner(const InstallInputs& in, const std::optional<InstallRecord>& record, const std::stop_token& stop)
        : in_(in),
          record_(record),
          stop_(stop),
          game_(platform::cleanPath(in.folders.game)),
          root_(cleaningRoot(in.folders.game)) {}

    UpdatePlan run() {
        plan_.hadRecord = record_.has_value();
        for (size_t i = 0; i < in_.desc.Resources.size(); ++i) listItem(i);
        keepLastWriters();
        std::set<std::string> placedRels;
        for (PlacedFile& f : plan_.placed) {
            platform::throwIfStopped(stop_);
            placedRels.insert(f.rel);
            if (matches(f)) {
                plan_.keep.insert(f.path);
                keptRels_.insert(f.rel);
                addWithParents(holdsKept_, platform::parentPath(f.rel));
                ++plan_.unchanged;
            } else if (fs::lstatErrno(platform::joinPath(root_, f.rel)) == 0) {
                ++plan_.updated;
            } else {
                ++plan_.added;
            }
        }
        // A folder the pack places again stays, and only what is in it is matched: it is not moved
        // out and made anew on every run.
        for (const RecordedDir& d : plan_.dirs) addWithParents(packDirs_, d.path);
        for (const std::string& path : entriesToClean(in_, stop_)) consider(path);
        clearTheWay();
        for (const std::string& path : plan_.going) classify(path, placedRels);
        return std::move(plan_);
    }

private:
    void listItem(size_t i) {
        const resource& res = in_.desc.Resources[i];
        const std::string folder = platform::joinWithin(game_, res.Target, "target");
        if (std::string rel = below(game_, folder); rel != ".")
            plan_.dirs.push_back({rel, res.Name, res.Checksum});
        if (!res.UnZip) {
            PlacedFile f;
            f.path = platform::joinBelow(folder, res.Name, "name");
            f.rel = below(game_, f.path);
            f.item = i;
            f.sha256 = res.Checksum;
            // The size placed last time, when it was these bytes; else the bytes decide.
            if (const RecordedFile* r = record_ ? record_->find(f.rel) : nullptr;
                r && r->sha256 == res.Checksum)
                f.size = r->size;
            plan_.placed.push_back(f);
            return;
        }
        // An archive the record knows by its checksum: its files are the recorded ones.
        if (record_) {
            bool known = false;
            for (const RecordedFile& r : record_->files) {
                if (r.item != res.Name || r.itemChecksum != res.Checksum) continue;
                known = true;
                PlacedFile f{r.path, platform::joinPath(game_, r.path), i, r.size, r.sha256, -1, {}};
                plan_.placed.push_back(f);
            }
            for (const RecordedDir& d : record_->dirs)
                if (known && d.item == res.Name && d.itemChecksum == res.Checksum) plan_.dirs.push_back(d);
            for (const RecordedDir& d : record_->shadowed) {
                if (!known || d.item != res.Name || d.itemChecksum != res.Checksum) continue;
                plan_.placed.push_back(
                    {d.path, platform::joinPath(game_, d.path), i, std::nullopt, "", -1, {}});
            }
            if (known) return;
        }
        const std::string source = platform::joinBelow(in_.folders.cache, res.Name, "name");
        try {
            fs::File file = fs::File::openRead(source);
            struct stat st;
            if (::fstat(file.fd(), &st) != 0) throw platform::FsError("stat", source, errno);
            platform::zip::Archive archive(file.fd(), static_cast<uint64_t>(st.st_size), source);
            for (uint64_t k = 0, n = archive.count(); k < n; ++k) {
                platform::zip::Entry e = archive.entry(k);
                std::string path = platform::joinWithin(folder, e.name, "zip entry");
                std::string rel = below(game_, path);
                if (e.isDir) {
                    if (rel != ".") plan_.dirs.push_back({rel, res.Name, res.Checksum});
                    continue;
                }
                plan_.placed.push_back({rel, path, i, e.size, "", static_cast<int64_t>(k), {}});
            }
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            ++plan_.unknownItems;  // not in the cache yet: placement lists it once it is
        }
    }

    // Whether the file at f is already what placement writes there.
    bool matches(PlacedFile& f) {
        // A link along the way would be taken away by cleaning, and the file with it.
        for (std::string dir = platform::parentPath(f.rel); dir != "." && !dir.empty();
             dir = platform::parentPath(dir)) {
            struct stat st;
            if (fs::lstatErrno(platform::joinPath(root_, dir), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
        const std::string path = platform::joinPath(root_, f.rel);
        struct stat st;
        if (fs::lstatErrno(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (f.size && *f.size != static_cast<uint64_t>(st.st_size)) return false;
        const resource& res = in_.desc.Resources[f.item];
        f.checked = st;
        if (const RecordedFile* r = record_ ? record_->find(f.rel) : nullptr; r && sameFacts(*r, st)) {
            if (!f.sha256.empty()) return r->sha256 == f.sha256;
            if (r->item == res.Name && r->itemChecksum == res.Checksum) {
                f.sha256 = r->sha256;
                return true;
            }
        }
        if (!f.sha256.empty()) return fileDigest(path, stop_) == f.sha256;
        return sameAsEntry(f, path, static_cast<uint64_t>(st.st_size));
    }

    // Where items write the same path, the last one's file is the one left: the earlier ones do
    // not write it at all.
    void keepLastWriters() {
        std::map<std::string, size_t> last;
        for (size_t k = 0; k < plan_.placed.size(); ++k) last[plan_.placed[k].rel] = k;
        if (last.size() == plan_.placed.size()) return;
        std::vector<PlacedFile> kept;
        kept.reserve(last.size());
        for (size_t k = 0; k < plan_.placed.size(); ++k) {
            if (last[plan_.placed[k].rel] == k) {
                kept.push_back(std::move(plan_.placed[k]));
            } else {
                const PlacedFile& f = plan_.placed[k];
                plan_.overridden[f.item].insert(f.path);
                const resource& res = in_.desc.Resources[f.item];
                plan_.shadowed.push_back({f.rel, res.Name, res.Checksum});
            }
        }
        plan_.placed = std::move(kept);
    }

    // Placement writes only into real folders of the game folder, and never over a file it does
    // not know: a link on the way to a placed path (or where a placed folder is) goes, and so does
    // a file of other bytes where a file is placed, as cleaning's entries go (into the backup).
    // What cannot be a folder or a file there (a file where a folder must be, a folder where a
    // file must be) stays, and placement fails on it.
    void clearTheWay() {
        std::set<std::string> goingRels;
        for (const std::string& path : plan_.going) goingRels.insert(below(root_, path));
        auto take = [&](const std::string& rel) {
            goingRels.insert(rel);
            plan_.going.push_back(platform::joinPath(root_, rel));
        };
        // Whether the folders on the way to rel are real folders of the game folder (or missing),
        // with no entry that goes among them; a link among them goes.
        auto clearPath = [&](const std::string& rel) {
            if (goingRels.count(".")) return false;  // the game folder goes whole
            std::vector<std::string> chain;
            for (std::string d = platform::parentPath(rel); d != "." && !d.empty();
                 d = platform::parentPath(d))
                chain.push_back(d);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (goingRels.count(*it)) return false;
                struct stat st;
                if (fs::lstatErrno(platform::joinPath(root_, *it), &st) != 0) return false;
                if (S_ISLNK(st.st_mode)) {
                    take(*it);
                    return false;
                }
                if (!S_ISDIR(st.st_mode)) return false;
            }
            return goingRels.count(rel) == 0;
        };
        for (const PlacedFile& f : plan_.placed) {
            platform::throwIfStopped(stop_);
            if (plan_.keep.count(f.path) || !clearPath(f.rel)) continue;
            struct stat st;
            if (fs::lstatErrno(platform::joinPath(root_, f.rel), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            take(f.rel);
            plan_.replaced[f.path] = st;
        }
        for (const RecordedDir& d : plan_.dirs) {
            if (!clearPath(d.path)) continue;
            struct stat st;
            if (fs::lstatErrno(platform::joinPath(root_, d.path), &st) == 0 && S_ISLNK(st.st_mode))
                take(d.path);
        }
    }

    // Compares the file at path with its archive entry byte by byte; on a match f learns its digest.
    bool sameAsEntry(PlacedFile& f, const std::string& path, uint64_t size) {
        if (f.entry < 0) return false;  // known only by its path (the record's): written anew
        const resource& res = in_.desc.Resources[f.item];
        if (archiveItem_ != f.item || !archive_.archive) {
            const std::string source = platform::joinBelow(in_.folders.cache, res.Name, "name");
            archive_.archive.reset();
            archive_.file = fs::File::openRead(source);
            struct stat st;
            if (::fstat(archive_.file.fd(), &st) != 0) throw platform::FsError("stat", source, errno);
            archive_.archive = std::make_unique<platform::zip::Archive>(
                archive_.file.fd(), static_cast<uint64_t>(st.st_size), source);
            archiveItem_ = f.item;
        }
        fs::File file = fs::File::openRead(path);
        platform::zip::EntryReader data = archive_.archive->open(static_cast<uint64_t>(f.entry));
        std::unique_ptr<char[]> a(new char[chunk]), b(new char[chunk]);
        platform::Sha256 digest;
        uint64_t at = 0;
        while (size_t got = data.read(a.get(), chunk)) {
            if (at + got > size) return false;
            if (readAt(file.fd(), b.get(), got, static_cast<off_t>(at), path) != got) return false;
            if (std::memcmp(a.get(), b.get(), got) != 0) return false;
            digest.update(b.get(), got);
            at += got;
            platform::throwIfStopped(stop_);
        }
        if (at != size) return false;
        f.sha256 = digest.hexDigest();
        return true;
    }

    // An entry cleaning takes: a folder that files to keep lie in is taken entry by entry; any
    // other goes whole, as it always did.
    void consider(const std::string& path) {
        platform::throwIfStopped(stop_);
        const std::string rel = below(root_, path);
        struct stat st;
        if (fs::lstatErrno(path, &st) != 0) {
            plan_.going.push_back(path);  // cleaning meets it as the walk did
            return;
        }
        if (S_ISDIR(st.st_mode) && rel != "." && holdsKept_.count(rel)) {
            for (const std::string& name : fs::readDirNames(path)) consider(platform::joinPath(path, name));
            return;
        }
        if (S_ISDIR(st.st_mode) && rel != "." && packDirs_.count(rel)) {
            // A folder the pack places that holds nothing that would go is already what
            // placement leaves: it stays. Otherwise it goes whole, as cleaning takes it.
            std::vector<std::string> before;
            before.swap(plan_.going);
            for (const std::string& name : fs::readDirNames(path)) consider(platform::joinPath(path, name));
            const bool anythingGoes = !plan_.going.empty();
            plan_.going.swap(before);
            if (anythingGoes) plan_.going.push_back(path);
            return;
        }
        if (S_ISREG(st.st_mode) && keptRels_.count(rel)) return;
        plan_.going.push_back(path);
    }

    // Counts what goes: the last installation's files that the pack no longer places, and the
    // player's own files.
    void classify(const std::string& going, const std::set<std::string>& placedRels) {
        auto visit = [&](const std::string& path, const platform::FsError* error) {
            if (error) {
                plan_.playersGo = true;  // unreadable: what it holds is not known to be ours
                return;
            }
            struct stat st;
            if (fs::lstatErrno(path, &st) != 0) return;
            const std::string rel = below(root_, path);
            if (S_ISDIR(st.st_mode)) {
                if (!installersFolder(rel)) plan_.playersGo = true;
                return;
            }
            if (installersOwn(path, rel, st)) {
                if (!placedRels.count(rel)) ++plan_.removed;
            } else {
                plan_.own.push_back(rel);
                plan_.playersGo = true;
            }
        };
        struct stat st;
        if (fs::lstatErrno(going, &st) == 0 && S_ISDIR(st.st_mode)) {
            platform::walk(going, visit);
        } else {
            visit(going, nullptr);
        }
    }

    // The folder is one the last installation placed or made.
    bool installersFolder(const std::string& rel) {
        if (!record_) return false;
        for (const RecordedDir& d : record_->dirs)
            if (d.path == rel) return true;
        for (const std::string& d : record_->madeDirs)
            if (d == rel) return true;
        return false;
    }

    // The file is as the last installation placed it.
    bool installersOwn(const std::string& path, const std::string& rel, const struct stat& st) {
        const RecordedFile* r = record_ ? record_->find(rel) : nullptr;
        if (!r || !S_ISREG(st.st_mode)) return false;
        if (sameFacts(*r, st)) return true;
        return r->size == static_cast<uint64_t>(st.st_size) && fileDigest(path, stop_) == r->sha256;
    }

    const InstallInputs& in_;
    const std::optional<InstallRecord>& record_;
    const std::stop_token& stop_;
    const std::string game_, root_;
    UpdatePlan plan_;
    std::set<std::string> keptRels_;   // files kept, below the game folder
    std::set<std::string> holdsKept_;  // the folders they are in
    std::set<std::string> packDirs_;   // the folders the items place, and the folders they are in
    OpenArchive archive_;
    size_t archiveItem_ = SIZE_MAX;
};

}  // namespace

UpdatePlan planUpdate(const InstallInputs& in, const std::optional<InstallRecord>& record,
                      const std::stop_token& stop) {
    return Planner(in, record, stop).run();
}

namespace {

// The SHA-256 of the file at path, and its facts as the bytes were read.
std::string digestWithFacts(const std::string& path, struct stat& st, const std::stop_token& stop) {
    fs::File file = fs::File::openRead(path);
    if (::fstat(file.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
    platform::Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    while (size_t got = file.read(buffer.get(), chunk)) {
        digest.update(buffer.get(), got);
        platform::throwIfStopped(stop);
    }
    return digest.hexDigest();
}

}  // namespace

std::string fileDigest(const std::string& path, const std::stop_token& stop) {
    struct stat st;
    return digestWithFacts(path, st, stop);
}

bool sameContentFacts(const struct stat& checked, const struct stat& st) {
    return S_ISREG(st.st_mode) && checked.st_dev == st.st_dev && checked.st_ino == st.st_ino &&
           checked.st_size == st.st_size && checked.st_mtim.tv_sec == st.st_mtim.tv_sec &&
           checked.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

InstallRecord recordAfter(const InstallInputs& in, const UpdatePlan& plan, const std::string& backupDir,
                          const std::map<std::string, struct stat>& verified, const std::stop_token& stop) {
    InstallRecord record;
    record.game = platform::cleanPath(in.folders.game);
    record.description = descriptionDigest(in.desc);
    record.forgeTarget = in.desc.Forge.Target;
    record.backupDir = backupDir;
    record.time = static_cast<int64_t>(::time(nullptr));
    record.dirs = plan.dirs;
    record.shadowed = plan.shadowed;
    for (const PlacedFile& f : plan.placed) {
        const resource& res = in.desc.Resources[f.item];
        RecordedFile r;
        r.path = f.rel;
        r.item = res.Name;
        r.itemChecksum = res.Checksum;
        r.written = plan.keep.count(f.path) == 0;
        struct stat st;
        if (int err = fs::lstatErrno(f.path, &st)) throw platform::FsError("lstat", f.path, err);
        // The digest known for the file holds only while the file is the one it was found for;
        // a file changed since (or written from an archive) is read once more.
        std::optional<struct stat> checked = f.checked;
        if (auto it = verified.find(f.path); it != verified.end()) checked = it->second;
        if (!f.sha256.empty() && checked && sameContentFacts(*checked, st)) {
            r.sha256 = f.sha256;
        } else {
            r.sha256 = digestWithFacts(f.path, st, stop);
        }
        setFacts(r, st);
        record.files.push_back(std::move(r));
    }
    return record;
}

}  // namespace installer
