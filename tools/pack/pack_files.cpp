/*
 * Walks the pack folder and sorts what it finds into files to describe, private keys held back and
 * links to folders. Lister resolves the folder and the description's own files once, then visits
 * each path: exclusions are tested first, then links, then the file type, and last the content, so
 * that a left-out path is never opened. A link out of the folder, a dangling link or a walk error
 * stops the listing with an exception, so no partial listing is returned.
 */
#include "pack_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "describe.h"
#include "platform/fs.h"
#include "platform/glob.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace pack {
namespace {

namespace fs = platform::fs;

// Looks at each segment, so a dot folder takes its contents with it: ".git/config" is hidden
// although "config" is not.
bool hidden(const std::string& rel) {
    for (const std::string& seg : platform::text::split(rel, '/'))
        if (seg.starts_with(".")) return true;
    return false;
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    // The weak form also accepts a path whose last parts do not exist yet, as with an output file
    // before the first describe. On an error the path is used as given.
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.string();
}

// The path with every link resolved; empty when it leads nowhere.
std::string resolved(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free
    // and not delete.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : std::string();
}

bool inside(const std::string& path, const std::string& root) {
    // The added slash stops "/packs/ab" from counting as inside "/packs/a". The root "/" already
    // ends in one, and "//" would match nothing.
    return path == root || path.starts_with(root == "/" ? root : root + "/");
}

// A name or content that marks a private key, which must never reach the server.
bool looksLikePrivateKey(const std::string& path, const std::string& rel) {
    std::string lower = platform::text::lower(rel);
    // The name alone is enough here, so such a file is held back even if it cannot be read.
    if (lower.ends_with(".pem") || lower.ends_with(".key")) return true;
    try {
        // Not blocking on a FIFO; anything but a regular file is no key file (and fails later).
        fs::File f(path, O_RDONLY | O_NONBLOCK);
        struct stat st {};
        if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // A key's armour may follow comments or other text: every line of the head is looked at.
        std::string head(16 * 1024, '\0');
        size_t n = 0;
        // A read may return less than was asked for, so this goes on until the 16 KiB are full or
        // the file ends.
        while (n < head.size()) {
            size_t got = f.read(head.data() + n, head.size() - n);
            if (got == 0) break;
            n += got;
        }
        head.resize(n);
        for (size_t at = 0; at < head.size();) {
            size_t end = head.find('\n', at);
            std::string_view line(head.data() + at, (end == std::string::npos ? head.size() : end) - at);
            size_t lead = line.find_first_not_of(" \t");
            if (lead != std::string_view::npos) line.remove_prefix(lead);
            // The kind of key may stand between the two parts, as in "BEGIN EC PRIVATE KEY", so
            // they are matched separately.
            if (line.starts_with("-----BEGIN ") && line.find("PRIVATE KEY") != std::string_view::npos)
                return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return false;
    } catch (const std::exception&) {
        return false;  // describing it fails with the reason later
    }
}

// Whether a leave-out pattern names rel or a folder above it.
bool leftOut(const std::vector<std::string>& patterns, const std::string& rel) {
    // For "mods/old/a.jar" the patterns are tried on that path, then on "mods/old", then on
    // "mods", so a pattern that names a folder leaves out what is below it.
    for (std::string p = rel; p != "."; p = platform::parentPath(p))
        for (const std::string& pattern : patterns) {
            try {
                if (platform::globMatch(pattern, p)) return true;
            } catch (const std::exception& e) {
                throw DescribeError("leave-out \"" + pattern + "\": " + e.what());
            }
        }
    return false;
}

class Lister {
public:
    explicit Lister(const DescribeOptions& o) : o_(o) {
        struct stat st {};
        if (fs::statErrno(o.dir, &st) != 0 || !S_ISDIR(st.st_mode))
            throw DescribeError(o.dir + " is not a folder");
        root_ = platform::cleanPath(o.dir);
        // Both forms of the root are kept, because visit accepts paths that start with either, and
        // link targets can only be compared with the resolved one.
        realRoot_ = resolved(root_);
        outputAbs_ = o.output.empty() ? "" : absolute(o.output);
        creditsAbs_ = o.creditsFile.empty() ? "" : absolute(o.creditsFile);
    }

    PackListing run() {
        platform::walk(root_, [&](const std::string& path, const platform::FsError* error) {
            if (error) throw *error;
            if (path != realRoot_ && path != root_) visit(path);
        });
        // The listing is moved out, so a Lister is good for one run.
        return std::move(listing_);
    }

private:
    void visit(const std::string& path) {
        const std::string& base = path.starts_with(realRoot_ + "/") ? realRoot_ : root_;
        // With the root "pack", "pack/mods/a.jar" becomes "mods/a.jar"; with "." there is no
        // prefix to cut off.
        std::string rel = base == "." ? path : path.substr(base.size() + 1);
        // Tested before the links, so leaving out a dangling or outward link is enough to get past
        // the errors below.
        if (excluded(path, rel)) return;
        struct stat st {};
        if (fs::lstatErrno(path, &st) != 0) return;
        if (S_ISLNK(st.st_mode)) {
            std::string to = resolved(path);
            if (to.empty()) throw DescribeError(rel + " is a link that leads nowhere");
            if (!inside(to, realRoot_))
                throw DescribeError(rel + " is a link to " + to +
                                    ", outside the pack folder: describe publishes only what the pack folder "
                                    "holds (copy the file in instead)");
            // From here on st describes the link's target, so a link to a regular file inside the
            // pack is listed like a file, under the link's own path.
            if (fs::statErrno(path, &st) != 0) return;
            if (S_ISDIR(st.st_mode)) {
                listing_.linkedFolders.push_back(rel);
                return;
            }
        }
        // Folders end here as well; the walk reports what they hold separately.
        if (!S_ISREG(st.st_mode)) return;
        if (looksLikePrivateKey(path, rel)) {
            listing_.keys.push_back(rel);
            return;
        }
        std::string parent = platform::parentPath(rel);
        std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
        listing_.files[rel] = {rel, name, parent};
    }

    bool excluded(const std::string& path, const std::string& rel) const {
        // The two names are compared with the whole relative path, so only those at the top of the
        // pack are skipped.
        if (hidden(rel) || rel == "installer.json" || rel == projectFileName) return true;
        if (rel.ends_with(".sig") || rel.ends_with("~")) return true;
        // Compared in absolute form, so the output and credits files are recognised however their
        // paths were written. An option that was not given is an empty string, which matches no
        // file.
        std::string abs = absolute(path);
        if (abs == outputAbs_ || abs == creditsAbs_) return true;
        return leftOut(o_.leaveOut, rel);
    }

    const DescribeOptions& o_;
    std::string root_, realRoot_, outputAbs_, creditsAbs_;
    PackListing listing_;
};

}  // namespace

PackListing listPackFiles(const DescribeOptions& o) { return Lister(o).run(); }

}  // namespace pack
