/*
 * Checks a description by fetching what it names: items go through the installer's own download
 * into a scratch cache, and their digests, archives, paths and Forge version are judged there.
 * check builds one Row per item with a Cell for each column, and steps that need the downloaded
 * file run only once its checksum cell is Ok. Report::faults collects the failed cells, and
 * formatReport prints the table, the faults and the warnings. The signature is judged separately
 * by checkSignature; check itself does not set that cell.
 */
#include "check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "engine/description_json.h"
#include "engine/download.h"
#include "engine/folders.h"
#include "forge_jar.h"
#include "lint.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/url.h"
#include "platform/zip.h"
#include "sign.h"
#include "width.h"

namespace pack {
namespace {

namespace fs = platform::fs;

// Paths are judged as the player's game folder would see them; nothing is ever written there,
// and the folder's name keeps the messages free of the scratch folder's.
constexpr const char* gameFolder = ".minecraft";

Cell ok() { return {Cell::Ok, ""}; }
Cell fail(std::string why) { return {Cell::Fail, std::move(why)}; }

// A scratch folder holding the installer's folders for the holder's life.
class ScratchFolders {
public:
    ScratchFolders() {
        std::string tmp = platform::getEnv("TMPDIR");
        std::string templ = (tmp.empty() ? "/tmp" : tmp) + "/pemberoak-pack-check-XXXXXX";
        // mkdtemp writes the real name over the X's in templ itself, so root_ can be taken from it
        // only afterwards.
        if (!::mkdtemp(templ.data())) throw platform::FsError("mkdtemp", templ, errno);
        root_ = templ;
        // The game folder is only ever used to form paths.
        folders_ = {root_ + "/cache", root_ + "/minecraft", root_ + "/backup", root_ + "/state"};
        fs::mkdirAll(folders_.cache, 0700);
    }
    // An exception leaving a destructor would end the program, so a failed removal is ignored and
    // may leave the folder behind.
    ~ScratchFolders() {
        try {
            fs::removeAll(root_);
        } catch (...) {
        }
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    ScratchFolders(const ScratchFolders&) = delete;
    ScratchFolders& operator=(const ScratchFolders&) = delete;
    const installer::Folders& folders() const { return folders_; }

private:
    std::string root_;
    installer::Folders folders_;
};

// Reports the growing size of the cache file while the installer's download writes it.
class Watch {
public:
    // Without a Progress no thread is started, and the destructor returns early as well. The
    // Progress must outlive the Watch, because the thread calls it.
    Watch(Progress* p, std::string path) : progress_(p), path_(std::move(path)) {
        if (!progress_) return;
        thread_ = std::jthread([this, path = path_](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            while (!stop.stop_requested()) {
                struct stat st {};
                // This fails as long as the download has not created the file; that round simply
                // reports nothing.
                if (fs::statErrno(path, &st) == 0) progress_->bytes(static_cast<uint64_t>(st.st_size));
                // The predicate is never true, so this is a pause of 100 ms that a stop request
                // cuts short. The mutex protects no data; the wait just needs a lock to work with.
                cv.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
            }
        });
    }

    // The last word is the file's final size.
    ~Watch() {
        if (!progress_) return;
        thread_.request_stop();
        // Joining before the last report keeps this object from calling bytes() on two threads at
        // once, and keeps an older size from arriving after the final one.
        thread_.join();
        // A refused download is deleted: the last size seen then stands.
        struct stat st {};
        if (fs::statErrno(path_, &st) == 0) progress_->bytes(static_cast<uint64_t>(st.st_size));
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    Progress* progress_;
    std::string path_;
    std::jthread thread_;
};

// A SHA-256 digest of 64 hex digits is cut to its first 16 plus dots; anything of up to 16
// characters stays whole.
std::string shortSum(const std::string& s) { return s.size() > 16 ? s.substr(0, 16) + "..." : s; }

// Fetches the address again to tell a missing file from a wrong one: status, size and digest.
struct Probe {
    long status = 0;
    uint64_t size = 0;
    std::string digest;
};
Probe probe(const std::string& url) {
    Probe p;
    platform::Sha256 digest;
    try {
        // Size and digest are built up as the data passes and nothing is stored, so a large file
        // costs no memory or disk space.
        p.status = platform::http::get(url, [&](const char* data, size_t n) {
            digest.update(data, n);
            p.size += n;
        });
    } catch (const platform::http::BodyError&) {
    }
    p.digest = digest.hexDigest();
    return p;
}

// What to do about a file whose bytes are not the described ones: one the author uploads is
// described or uploaded again; one on another server (recorded by add) changed there.
std::string changedAdvice(const installer::resource& res, const std::string& packFolder) {
    // packFolder is empty for a description read from a local file, and the general advice below
    // is then given. Otherwise it ends in a slash, so a neighbouring folder such as pack2/ does
    // not pass for pack/.
    if (!packFolder.empty() && !res.URL.starts_with(packFolder))
        return "the file changed on its server: check the new one, then add it again (pemberoak-pack add "
               "DIR " +
               platform::redactedUrl(res.URL) + ") and describe again";
    return "the file changed after describe: describe again, or upload again";
}

void fetchAndVerify(const installer::Folders& folders, const installer::resource& res, Row& row,
                    Progress* progress, const std::string& packFolder) {
    try {
        {
            // The inner block ends the Watch, and with it the thread and the last size report,
            // before the row is judged.
            Watch watch(progress, installer::cachePath(folders.cache, res));
            installer::download(folders, res);
        }
        row.reachable = ok();
        row.checksum = ok();
    } catch (const platform::http::RequestError& e) {
        row.reachable = fail(e.what());
    } catch (const platform::Error& e) {
        std::string what = e.what();
        // A wrong digest is told from other failures only by how the message starts, so this text
        // must match what the installer's download raises. With any other text the failure counts
        // as not reachable.
        if (!what.starts_with("invalid checksum for: ")) {
            row.reachable = fail(what);
            return;
        }
        try {
            Probe p = probe(res.URL);
            // The body of an error page has a wrong digest too, so a missing file first looks like
            // a changed one. The status of the second fetch tells them apart.
            if (p.status < 200 || p.status > 299) {
                // everyItemAnswered404 looks for the start of this message, "HTTP 404 " with its
                // blank, so the two must change together.
                row.reachable =
                    fail("HTTP " + std::to_string(p.status) + " from " + platform::redactedUrl(res.URL));
                return;
            }
            row.reachable = ok();
            // The digest and size shown are those of the second fetch, not of the refused
            // download.
            row.checksum = fail("expected " + shortSum(res.Checksum) + ", got " + shortSum(p.digest) + " (" +
                                formatBytes(p.size) + "): " + changedAdvice(res, packFolder));
            // The refused download is gone from the cache; the second fetch says how much came.
            if (progress) progress->bytes(p.size);
        } catch (const std::exception& again) {
            row.reachable = fail(again.what());
        }
    }
}

// Reads the archive's central directory and every entry's data (checking sizes and CRC-32),
// without writing anything, and refuses entries that would leave the target folder.
Cell inspectArchive(const std::string& cache, const installer::resource& res,
                    std::vector<std::string>& entries) {
    // The file must already be in the cache, so check calls this only after the checksum cell is
    // Ok.
    std::string path = installer::cachePath(cache, res);
    try {
        fs::File f = fs::File::openRead(path);
        struct stat st {};
        if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
        platform::zip::Archive archive(f.fd(), static_cast<uint64_t>(st.st_size), path);
        std::string dest = platform::joinPath(gameFolder, res.Target);
        std::unique_ptr<char[]> buffer(new char[64 * 1024]);
        for (uint64_t i = 0; i < archive.count(); ++i) {
            platform::zip::Entry entry = archive.entry(i);
            // Called for its exception alone; the joined path is not used. The outer handler turns
            // a refused name into a failed cell.
            platform::joinWithin(dest, entry.name, "zip entry");
            // Names are added as they are met, so after a failure entries holds just the part read
            // so far.
            entries.push_back(entry.name);
            if (entry.isDir) continue;
            try {
                platform::zip::EntryReader reader = archive.open(i);
                // The data is thrown away: reading each entry to its end is what brings a damaged
                // one to light. The handler puts the entry's name before the reason.
                while (reader.read(buffer.get(), 64 * 1024) > 0) {
                }
            } catch (const std::exception& e) {
                return fail(entry.name + ": " + e.what());
            }
        }
        return ok();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// uses must already contain this name, since at() throws for a missing key; check counts all the
// names before its first call. When two items share a name, both fail, not just the second.
Cell checkName(const std::string& cache, const installer::resource& res,
               const std::map<std::string, int>& uses) {
    if (res.Name.empty()) return fail("the name is empty");
    if (res.Name.find('/') != std::string::npos)
        return fail("name " + res.Name + " is not a plain file name");
    try {
        // Called only to see whether it throws: a name that gives no cache path fails here, before
        // any download.
        installer::cachePath(cache, res);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (uses.at(res.Name) > 1) return fail("name " + res.Name + " is used by more than one item");
    return ok();
}

Cell checkTarget(const installer::resource& res) {
    try {
        platform::joinWithin(gameFolder, res.Target, "target");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return ok();
}

Cell checkForgeTarget(const installer::resource& forge) {
    if (forge.Target.empty())
        return fail("no target: the installer could not tell whether Forge is installed");
    try {
        platform::joinWithin("versions", forge.Target, "forge target");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The path is cleaned before the search for a slash, so what counts is the folder it finally
    // names: a/b is refused as a folder inside another.
    if (platform::cleanPath(forge.Target).find('/') != std::string::npos)
        return fail("target " + forge.Target + " is not one folder under versions/");
    return ok();
}

// The downloaded Forge installer against its target: a wrong target fails the forge cell; a jar
// whose version cannot be read is a warning.
void checkForgeVersion(const std::string& cache, const installer::resource& forge, Row& row,
                       std::vector<std::string>& warnings) {
    // The jar is read only if it arrived with the right checksum, and a forge cell that has
    // already failed keeps its first reason.
    if (row.forge.state != Cell::Ok || row.checksum.state != Cell::Ok) return;
    ForgeVersion v = readForgeVersion(installer::cachePath(cache, forge));
    if (v.id.empty())
        warnings.push_back(row.item + ": the Forge installer's own version cannot be read (" + v.unread +
                           "): the target " + forge.Target + " is not checked against it");
    else if (v.id != forge.Target)
        row.forge = fail(forgeMismatch(forge.Name, v.id, forge.Target));
}

bool isUrl(const std::string& s) { return s.starts_with("http://") || s.starts_with("https://"); }

// Two or more items, and every one was answered with 404: the addresses, not the files, are wrong.
bool everyItemAnswered404(const Report& r, size_t items) {
    size_t answered = 0;
    for (const Row& row : r.rows)
        if (row.reachable.state == Cell::Fail && row.reachable.detail.starts_with("HTTP 404 ")) ++answered;
    // A single item says little about the base address, so at least two are needed. The row for a
    // missing Forge installer is not in items and holds no 404: three resources without Forge make
    // four rows, yet three answers are enough.
    return items > 1 && answered == items;
}

// Padded to a width in columns of the terminal, so that names with umlauts or wide signs line up.
std::string pad(const std::string& s, size_t width) {
    // A text as wide as its column or wider still gets one blank, so that columns never run
    // together. "ok" in a column of 11 gets nine.
    size_t w = displayWidth(s);
    return w >= width ? s + " " : s + std::string(width - w, ' ');
}

std::string cellText(const Cell& c) {
    switch (c.state) {
        case Cell::Ok:
            return "ok";
        case Cell::Fail:
            return "FAIL";
        case Cell::Skip:
            break;
    }
    return "-";
}

}  // namespace

// Worked out afresh on each call, so a signature cell set after check has returned is counted.
// Faults of the description come first, then those of the rows in table order; warnings are left
// out.
std::vector<std::string> Report::faults() const {
    std::vector<std::string> out;
    if (version != installer::resourceDescriptionVersion)
        out.push_back("description: version " + std::to_string(version) +
                      ", but the installer reads only version " +
                      std::to_string(installer::resourceDescriptionVersion));
    if (signature.state == Cell::Fail) out.push_back("description: signature: " + signature.detail);
    for (const Row& r : rows) {
        std::pair<const char*, const Cell*> cells[] = {{"reachable", &r.reachable},
                                                       {"checksum", &r.checksum},
                                                       {"archive", &r.archive},
                                                       {"paths", &r.paths},
                                                       {"forge", &r.forge}};
        for (auto [column, cell] : cells)
            if (cell->state == Cell::Fail) out.push_back(r.item + ": " + column + ": " + cell->detail);
    }
    return out;
}

std::string loadDescriptionText(const std::string& source, size_t sizeLimit) {
    constexpr size_t mib = size_t{1} << 20;
    // A limit of whole MiB is shown in that unit: 8388608 gives "8 MiB", while 1000 gives "1000
    // bytes".
    const std::string tooLarge = "resource description is larger than " +
                                 (sizeLimit % mib == 0 ? std::to_string(sizeLimit / mib) + " MiB"
                                                       : std::to_string(sizeLimit) + " bytes");
    if (!isUrl(source)) {
        // An empty result means that the file exceeds the limit.
        std::optional<std::string> text = fs::readFileUpTo(source, sizeLimit);
        if (!text) throw installer::DescriptionLimitError(tooLarge);
        return *text;
    }
    // Read through the bound, so that a small gzip body that inflates to gigabytes stops at it.
    std::string text;
    platform::http::get(source, [&](const char* data, size_t n) {
        // text never grows past sizeLimit, so the subtraction cannot wrap, as adding n to the size
        // might. With a limit of 10 and 8 bytes held, 2 more pass and 3 are refused before they
        // are stored.
        if (n > sizeLimit - text.size()) throw installer::DescriptionLimitError(tooLarge);
        text.append(data, n);
    });
    return text;
}

// The text is dropped after decoding, so a caller that also wants the signature checked has to
// load the text itself.
installer::description loadDescription(const std::string& source) {
    return installer::decodeDescription(loadDescriptionText(source));
}

// Takes the text already loaded instead of fetching it again, so the signature is checked against
// the very bytes the caller holds.
Cell checkSignature(const std::string& source, const std::string& text, const std::string& publicKey) {
    try {
        verifyDescription(source, text, publicKey);
        return ok();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Report check(const installer::description& d, Progress* progress, const std::string& source) {
    // The folder the description is published in; items elsewhere are hosted by others.
    const std::string packFolder = isUrl(source) ? source.substr(0, source.rfind('/') + 1) : "";
    // The cache lives until check returns, so whatever the report needs from a downloaded file
    // must be taken out before that.
    ScratchFolders scratch;
    Report report;
    report.version = d.Version;
    report.warnings = lintDescription(d);

    std::map<std::string, int> uses;
    // A name or an address is enough to count as named, so a half-filled entry is checked like any
    // item and not reported as absent.
    bool hasForge = !(d.Forge.URL.empty() && d.Forge.Name.empty());
    // Forge is counted along with the resources, so a resource that bears the installer's name is
    // a duplicate too.
    if (hasForge) uses[d.Forge.Name]++;
    for (const installer::resource& r : d.Resources) uses[r.Name]++;

    struct Item {
        // Points into d, which outlives this list.
        const installer::resource* res;
        bool forge;
    };
    std::vector<Item> items;
    if (hasForge) items.push_back({&d.Forge, true});
    for (const installer::resource& r : d.Resources) items.push_back({&r, false});
    if (!hasForge) {
        // The absence gets a row of its own at the top, where the installer would stand, so it
        // shows up among the faults.
        Row row;
        row.item = "forge";
        row.forge = fail("the description names no Forge installer");
        report.rows.push_back(row);
    }

    for (const Item& it : items) {
        const installer::resource& res = *it.res;
        Row row;
        row.item = (it.forge ? "forge: " : "") + (res.Name.empty() ? std::string("(no name)") : res.Name);
        Cell name = checkName(scratch.folders().cache, res, uses);
        // Forge's target is a folder under versions and not a path in the game folder, so it is
        // judged in the forge column instead.
        Cell target = it.forge ? ok() : checkTarget(res);
        // One cell serves two checks, and a bad name hides a bad target.
        row.paths = name.state == Cell::Fail ? name : target;
        if (it.forge) row.forge = checkForgeTarget(res);

        if (progress) progress->start(res.Name);
        // An item with a bad name is not fetched at all, while a bad target alone does not prevent
        // the download.
        if (name.state == Cell::Ok) {
            fetchAndVerify(scratch.folders(), res, row, progress, packFolder);
            if (it.forge) checkForgeVersion(scratch.folders().cache, res, row, report.warnings);
            if (res.UnZip && row.checksum.state == Cell::Ok) {
                std::vector<std::string> entries;
                row.archive = inspectArchive(scratch.folders().cache, res, entries);
                // This runs even if inspectArchive failed, on the names it had read by then.
                for (std::string& w : lintArchive(row.item, res.Target, entries))
                    report.warnings.push_back(std::move(w));
            }
        }
        if (progress) progress->finish(row.reachable.state == Cell::Ok && row.checksum.state == Cell::Ok);
        report.rows.push_back(row);
    }
    // Placed ahead of the other warnings, because one wrong base address explains the failure of
    // every item.
    if (everyItemAnswered404(report, items.size()))
        report.warnings.insert(report.warnings.begin(),
                               "every item answered 404: is the base address right (describe --base-url)?");
    return report;
}

std::string formatReport(const Report& r) {
    // 4 is the width of the heading ITEM, which must fit even if all names are shorter; the 2
    // added below separates the columns.
    size_t width = 4;
    for (const Row& row : r.rows) width = std::max(width, displayWidth(row.item));
    width += 2;
    std::string out;
    out += "description version " + std::to_string(r.version) +
           (r.version == installer::resourceDescriptionVersion ? ": ok\n" : ": FAIL\n");
    // Skip means that the signature was not judged, and the line is then left out.
    if (r.signature.state != Cell::Skip) out += "description signature: " + cellText(r.signature) + "\n";
    out += pad("ITEM", width) + pad("REACHABLE", 11) + pad("CHECKSUM", 10) + pad("ARCHIVE", 9) +
           pad("PATHS", 7) + "FORGE\n";
    for (const Row& row : r.rows) {
        out += pad(row.item, width) + pad(cellText(row.reachable), 11) + pad(cellText(row.checksum), 10) +
               pad(cellText(row.archive), 9) + pad(cellText(row.paths), 7) + cellText(row.forge) + "\n";
    }
    std::vector<std::string> faults = r.faults();
    if (faults.empty()) {
        // Rows can be called items here: the only row that is not one, for a missing Forge
        // installer, is itself a fault and leads to the other branch.
        out += "all " + std::to_string(r.rows.size()) + " items are good\n";
    } else {
        out += "\n" + std::to_string(faults.size()) + (faults.size() == 1 ? " fault:\n" : " faults:\n");
        for (const std::string& f : faults) out += "  " + f + "\n";
    }
    if (!r.warnings.empty()) {
        out += "\n" + std::to_string(r.warnings.size()) +
               (r.warnings.size() == 1 ? " warning:\n" : " warnings:\n");
        for (const std::string& w : r.warnings) out += "  " + w + "\n";
    }
    return out;
}

}  // namespace pack
