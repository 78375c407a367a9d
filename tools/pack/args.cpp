#include "args.h"

#include <optional>

#include "platform/ed25519.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace pack {
namespace {

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

bool hasProjectFile(const std::string& dir) {
    return platform::fs::lstatErrno(platform::joinPath(dir, projectFileName)) == 0;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
class Reader {
public:
    explicit Reader(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return i_ >= args_.size(); }
    const std::string& next() { return args_[i_++]; }
    std::string value(const std::string& option, const std::string& inlineValue, bool hasInline) {
        if (hasInline) {
            if (inlineValue.empty()) throw UsageError(option + " needs a value");
            return inlineValue;
        }
        if (done() || (args_[i_].starts_with("--") && args_[i_].size() > 2))
            throw UsageError(option + " needs a value");
        return next();
    }

private:
    const std::vector<std::string>& args_;
    size_t i_ = 0;
};

DescribeOptions parseDescribe(Reader& r) {
    DescribeOptions o;
    std::vector<std::string> positional;
    while (!r.done()) {
        std::string arg = r.next();
        std::string name = arg, inlineValue;
        bool hasInline = false;
        if (arg.starts_with("--")) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
                hasInline = true;
            }
        }
        if (name == "--base-url") {
            o.baseUrl = r.value(name, inlineValue, hasInline);
        } else if (name == "--forge") {
            o.forgeFile = r.value(name, inlineValue, hasInline);
        } else if (name == "--forge-target") {
            o.forgeTarget = r.value(name, inlineValue, hasInline);
        } else if (name == "--unzip") {
            std::string v = r.value(name, inlineValue, hasInline);
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                throw UsageError("--unzip takes FILE=TARGET, not \"" + v + "\"");
            std::string file = v.substr(0, eq);
            if (o.unzip.count(file)) throw UsageError("--unzip names " + file + " twice");
            o.unzip[file] = v.substr(eq + 1);
        } else if (name == "--credits") {
            o.creditsFile = r.value(name, inlineValue, hasInline);
        } else if (name == "--remove") {
            o.remove.push_back(r.value(name, inlineValue, hasInline));
        } else if (name == "--ignore") {
            o.ignore.push_back(r.value(name, inlineValue, hasInline));
        } else if (name == "--leave-out") {
            o.leaveOut.push_back(r.value(name, inlineValue, hasInline));
        } else if (name == "--output" || name == "-o") {
            o.output = r.value(name, inlineValue, hasInline);
        } else if (name == "--sign") {
            o.signKey = r.value(name, inlineValue, hasInline);
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("describe: unknown option " + name);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) throw UsageError("describe needs the pack's folder");
    if (positional.size() > 1) throw UsageError("describe takes one folder, got also " + positional[1]);
    o.dir = positional[0];
    if (o.baseUrl.empty() && !hasProjectFile(o.dir)) throw UsageError("describe needs --base-url");
    if (!o.signKey.empty() && o.output.empty())
        throw UsageError("--sign needs -o: the signature is written beside the description");
    if (!o.baseUrl.empty() && !o.baseUrl.starts_with("http://") && !o.baseUrl.starts_with("https://"))
        throw UsageError("--base-url must be an http:// or https:// address, not \"" + o.baseUrl + "\"");
    if (!hasProjectFile(o.dir) && o.forgeFile.empty() != o.forgeTarget.empty())
        throw UsageError("--forge and --forge-target go together");
    return o;
}

// Splits "--name=VALUE" into name and value; other arguments are left whole.
struct Option {
    std::string name, inlineValue;
    bool hasInline = false;
};
Option splitOption(const std::string& arg) {
    Option o{arg, "", false};
    size_t eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string::npos) o = {arg.substr(0, eq), arg.substr(eq + 1), true};
    return o;
}

CheckOptions parseCheck(Reader& r) {
    CheckOptions o;
    while (!r.done()) {
        std::string arg = r.next();
        Option opt = splitOption(arg);
        if (arg == "--strict") {
            o.strict = true;
            continue;
        }
        if (opt.name == "--public-key") {
            o.publicKey = r.value(opt.name, opt.inlineValue, opt.hasInline);
            std::optional<std::string> key = platform::ed25519::decodeBase64(o.publicKey);
            if (!key || key->size() != platform::ed25519::publicKeySize)
                throw UsageError("--public-key takes the base64 of 32 bytes, as keygen prints it, not \"" +
                                 o.publicKey + "\"");
            continue;
        }
        if (arg.starts_with("-") && arg != "-") throw UsageError("check: unknown option " + arg);
        if (!o.source.empty()) throw UsageError("check takes one address or file, got also " + arg);
        o.source = arg;
    }
    if (o.source.empty()) throw UsageError("check needs an address or a file");
    return o;
}

KeygenOptions parseKeygen(Reader& r) {
    KeygenOptions o;
    while (!r.done()) {
        std::string arg = r.next();
        if (arg.starts_with("-") && arg != "-") throw UsageError("keygen: unknown option " + arg);
        if (!o.output.empty()) throw UsageError("keygen takes one file, got also " + arg);
        o.output = arg;
    }
    if (o.output.empty()) throw UsageError("keygen needs the file to write the private key to");
    return o;
}

SignOptions parseSign(Reader& r) {
    SignOptions o;
    while (!r.done()) {
        std::string arg = r.next();
        Option opt = splitOption(arg);
        if (opt.name == "--key") {
            o.keyFile = r.value(opt.name, opt.inlineValue, opt.hasInline);
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("sign: unknown option " + opt.name);
        } else {
            if (!o.file.empty()) throw UsageError("sign takes one description, got also " + arg);
            o.file = arg;
        }
    }
    if (o.keyFile.empty()) throw UsageError("sign needs --key");
    if (o.file.empty()) throw UsageError("sign needs the description file");
    return o;
}

DiffOptions parseDiff(Reader& r) {
    std::vector<std::string> sources;
    while (!r.done()) {
        std::string arg = r.next();
        if (arg.starts_with("-") && arg != "-") throw UsageError("diff: unknown option " + arg);
        sources.push_back(arg);
    }
    if (sources.size() != 2)
        throw UsageError("diff takes two descriptions, the old and the new (addresses or files)");
    return {sources[0], sources[1]};
}

bool isHttpUrl(const std::string& s) { return s.starts_with("http://") || s.starts_with("https://"); }

InitOptions parseInit(Reader& r) {
    InitOptions o;
    while (!r.done()) {
        std::string arg = r.next();
        Option opt = splitOption(arg);
        if (opt.name == "--base-url") {
            o.baseUrl = r.value(opt.name, opt.inlineValue, opt.hasInline);
            if (!isHttpUrl(o.baseUrl))
                throw UsageError("--base-url must be an http:// or https:// address, not \"" + o.baseUrl +
                                 "\"");
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("init: unknown option " + opt.name);
        } else {
            if (!o.dir.empty()) throw UsageError("init takes one folder, got also " + arg);
            o.dir = arg;
        }
    }
    if (o.dir.empty()) throw UsageError("init needs the pack's folder");
    return o;
}

AddOptions parseAdd(Reader& r) {
    AddOptions o;
    std::vector<std::string> positional;
    while (!r.done()) {
        std::string arg = r.next();
        Option opt = splitOption(arg);
        if (opt.name == "--target") {
            o.target = r.value(opt.name, opt.inlineValue, opt.hasInline);
        } else if (opt.name == "--name") {
            o.name = r.value(opt.name, opt.inlineValue, opt.hasInline);
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("add: unknown option " + opt.name);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) throw UsageError("add takes the pack's folder and the file's address");
    o.dir = positional[0];
    o.url = positional[1];
    if (!isHttpUrl(o.url))
        throw UsageError("add takes an http:// or https:// address, not \"" + o.url + "\"");
    return o;
}

}  // namespace

Command parseArgs(const std::vector<std::string>& args) {
    Command c;
    for (const std::string& a : args)
        if (isHelp(a)) return c;
    if (args.empty()) throw UsageError("no command given");
    Reader r(args);
    std::string command = r.next();
    if (command == "describe") {
        c.kind = Command::Describe;
        c.describe = parseDescribe(r);
    } else if (command == "check") {
        c.kind = Command::Check;
        c.check = parseCheck(r);
    } else if (command == "keygen") {
        c.kind = Command::Keygen;
        c.keygen = parseKeygen(r);
    } else if (command == "sign") {
        c.kind = Command::Sign;
        c.sign = parseSign(r);
    } else if (command == "init") {
        c.kind = Command::Init;
        c.init = parseInit(r);
    } else if (command == "add") {
        c.kind = Command::Add;
        c.add = parseAdd(r);
    } else if (command == "diff") {
        c.kind = Command::Diff;
        c.diff = parseDiff(r);
    } else if (command == "help") {
        c.kind = Command::Help;
    } else {
        throw UsageError("unknown command " + command);
    }
    return c;
}

std::string usage() {
    return R"(Usage:
  pemberoak-pack init DIR [--base-url URL]
  pemberoak-pack add DIR URL [--target FOLDER] [--name NAME]
  pemberoak-pack describe DIR [--base-url URL] [--forge FILE --forge-target NAME]
                 [--unzip FILE=TARGET ...] [--credits FILE] [--remove GLOB ...]
                 [--ignore GLOB ...] [--leave-out GLOB ...] [-o OUTPUT [--sign KEYFILE]]
  pemberoak-pack check [--strict] [--public-key KEY] URL|FILE
  pemberoak-pack diff OLD NEW
  pemberoak-pack keygen KEYFILE
  pemberoak-pack sign --key KEYFILE FILE
  pemberoak-pack --help

Tools for modpack authors: write the installer's description (installer.json) for a folder of
files, sign it, and check a published description the way the installer will read it.

init DIR
  Writes the project file DIR/pemberoak-pack.json for the folder as it stands, and changes nothing
  else: the Forge installer (the jar with an installer profile) and the version it installs as
  the target, every ZIP archive proposed for unpacking into the folder that holds it, remove
  "mods/*" when files go to mods, and "credits": "credits.json", which it writes with an entry
  per mod to fill in (an existing credits.json is kept). An existing project file is never
  replaced. Read what it chose, then edit the file.
  --base-url URL        where DIR will be published; left empty otherwise, for you to fill in

add DIR URL
  Fetches the file at URL (a mod on its author's download site) and records its address, size and
  SHA-256 under "hosted" in DIR's project file: describe then lists it with that address, without
  a copy in DIR, and refuses to go on when the server serves other bytes than were recorded.
  Adding the same path again records the file anew.
  --target FOLDER       the game folder's folder that gets the file (default: mods)
  --name NAME           the file's name, when the address does not end in it

describe DIR
  Writes a description (version 1) of every file below DIR to standard output, or to OUTPUT.
  Each file becomes an item: its address is URL followed by the file's path below DIR, its name
  the file's name, its SHA-256 checksum is computed, and its target is the folder that holds it
  below DIR (a file in DIR itself goes to the game folder's top, "."). Two files with the same
  name are refused: the installer's cache holds one file per name.
  Left out: names starting with ".", names ending in "~", installer.json at the top of DIR,
  OUTPUT, every signature (.sig), the project file, the credits file, and what --leave-out
  names. A file that looks like a private key (*.pem, *.key, or a PEM private key) is refused
  loudly and left out. A link that leads out of DIR is refused; a link to a folder is reported
  and not described. At the end a summary line (items, size, where written) and warnings about
  what would hurt players (see check) go to standard error.
  --base-url URL        where DIR is published (http:// or https://)
  --forge FILE          the Forge installer (a path below DIR); it becomes the "forge" entry
  --forge-target NAME   the folder under versions/ that the Forge installer creates
  --unzip FILE=TARGET   FILE (a path below DIR) is a ZIP archive unpacked into TARGET, a folder
                        relative to the game folder; repeat for more archives
  --credits FILE        a JSON object mapping paths below DIR to credits:
                        {"mods/a.jar": {"name": "A", "version": "1.0", "author": "Ann",
                        "website": "https://example.org/a"}}; items without credits are not
                        listed on the installer's credits screen
  --remove GLOB         a pattern of game-folder entries the installer removes (repeatable)
  --ignore GLOB         a pattern of entries spared from removal (repeatable)
  --leave-out GLOB      a pattern of paths below DIR that are not published (repeatable)
  -o, --output OUTPUT   write the description here instead of standard output; a signature
                        OUTPUT.sig of an older description is removed, and the removal said;
                        what changes for players against the description replaced is shown
                        (as diff shows it)
  --sign KEYFILE        also sign OUTPUT with the private key in KEYFILE (writes OUTPUT.sig)

  The project file DIR/pemberoak-pack.json holds the same settings, so that "describe DIR -o
  DIR/installer.json" alone describes the pack; options on the command line override it (a
  list given there replaces the file's list). Paths in it are relative to DIR:
    {"base-url": "https://pack.example.org/pack",
     "forge": "forge-installer.jar", "forge-target": "1.20.1-forge-47.2.0",
     "unzip": {"config.zip": "."}, "credits": "credits.json",
     "remove": ["mods/*", "config/*"], "ignore": ["config/personal.cfg"],
     "leave-out": ["notes.txt", "drafts"],
     "addresses": {"mods/jei.jar": "https://example.org/downloads/jei.jar"}}
  "addresses" gives files hosted elsewhere (a mod on its author's site) their own address; the
  copy in DIR is what the checksum is taken from. "hosted" is what add writes: files with no
  copy in DIR, {"mods/jei.jar": {"url": ..., "size": ..., "sha256": ...}}.
  Credits: an entry that names no file is refused, all of them in one run; a mod without an
  entry is a warning.
  The Forge target must be the version the Forge installer jar installs (read from its
  installer profile); another one is refused.

check URL|FILE
  Reads a description from an http(s) address or a file with the installer's own decoder and
  bounds (at most 64 MiB), downloads every item into a scratch folder (never the installer's
  cache, never the game folder) with the installer's own download, and prints one row per item:
    reachable  the address answers with success
    checksum   the file's SHA-256 matches the description
    archive    an item marked unzip is a valid ZIP archive whose entries stay inside the target
    paths      the name is a plain file name used once, the target stays inside the game folder
    forge      the Forge entry is present and its target is one folder under versions/
  Faults are listed below the table, then warnings: what the installer accepts but hurts
  players (a remove pattern that takes the whole game folder or the player's own saves,
  options.txt, servers.dat, screenshots, resourcepacks, shaderpacks or logs; an archive that
  unpacks into those; an empty remove list while items go to mods; items over plain http;
  every item answering 404). On a terminal a progress bar shows bytes, the total and the time
  left on standard error; otherwise one plain line per item.
  --strict              warnings fail the check too (exit status 1), for an author's CI
  --public-key KEY      also verify the description's signature (URL.sig or FILE.sig) with
                        KEY, as an installer built with PACK_PUBLIC_KEY=KEY does

diff OLD NEW
  Shows what players get from the description NEW over OLD (each an http(s) address or a file):
  the Forge entry, items added, removed and changed (with the sizes their servers announce),
  remove and ignore patterns added and dropped, then which of these changes put players' files
  into their backup (deleted for a player who clears the backup box), and old files that stay in
  players' folders because no remove pattern takes them.

keygen KEYFILE
  Makes a key pair for signing descriptions. The private key is written to KEYFILE (PEM, readable
  by you alone; an existing file is never replaced): keep it off the pack server, which is what
  the signature protects against. The public key is printed on standard output, in the form the
  installer's build setting PACK_PUBLIC_KEY takes.

sign --key KEYFILE FILE
  Writes FILE.sig, the signature of the description FILE with the private key in KEYFILE.
  Publish it beside the description (installer.json.sig next to installer.json), and sign again
  after every change to the description.

Exit status: 0 success, 1 a fault or failure (with check --strict, a warning too), 2 a command
line that cannot be used.
)";
}

}  // namespace pack
