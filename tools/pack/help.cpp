// The help texts: the whole help (`--help`) and each command's own (`help COMMAND`), each with
// an example an author can start from.

#include "help.h"

#include <vector>

namespace pack {
namespace {

// One command's row in the help table. The members are plain pointers to string literals, which
// live as long as the program, so nothing is owned or freed. None may be null, because each is
// turned into or joined to a std::string without a test.
struct CommandHelp {
    // Compared whole and with case: "diff" matches, "Diff" and "dif" do not.
    const char* name;
    // The program name is left out because usage() and commandHelp() put different text before it.
    // It has no line break at its end, as both add one, but a long synopsis may hold breaks
    // inside, with the indentation of its further lines written out.
    const char* synopsis;  // after "pemberoak-pack "
    // Must end with a line break: usage() puts "  Example:" directly after it, and commandHelp()
    // adds one more break to get an empty line. Without it the heading would run on from the last
    // sentence.
    const char* text;      // the command's section of the whole help
    // A complete command line, program name included, unlike the synopsis. The callers indent it
    // and end the line.
    const char* example;
};

// The one table behind the command list, the sections, the name test and each command's own help,
// so a command added here shows up in all of them. Its order is the order in which the whole help
// prints both the list and the sections.
const std::vector<CommandHelp>& commands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The values in each row are matched to the members by position: name, synopsis, text,
    // example. Two of them swapped would still compile, since all four are pointers to characters.
    // In the raw strings, line breaks, quotes and backslashes print as they stand, and a closing
    // parenthesis followed directly by a double quote ends the string, so a text that needs that
    // pair must use a raw string with its own delimiter.
    static const std::vector<CommandHelp> all = {
        {"init", R"(init DIR [--base-url URL] | init --update DIR)",
         R"(init DIR
  Writes the project file DIR/pemberoak-pack.json for the folder as it stands, and changes nothing
  else: the Forge installer (the jar with an installer profile) and the version it installs as
  the target, every ZIP archive proposed for unpacking into the folder that holds it, remove
  "mods/*" when files go to mods, and "credits": "credits.json", which it writes with an entry
  per mod (an existing credits.json is kept). Each entry's name, version, author and website
  come from the mod's own metadata (META-INF/mods.toml, mcmod.info, fabric.mod.json or
  quilt.mod.json, the first found; "${file.jarVersion}" is read from the jar's manifest); what a
  mod does not say is left empty, and describe and check warn about it. Two Forge installers
  are refused, both named: keep the one the pack installs. An existing project file is never
  replaced. Read what it chose, then edit the files.
  --base-url URL        where DIR will be published; left empty otherwise, for you to fill in
  --update              for a folder that has its project file: takes in what is new (mods
                        without credits get entries from their metadata, a Forge installer when
                        none is set) and drops entries whose files are gone, listing both; what
                        you wrote is kept
)",
         "pemberoak-pack init mypack --base-url https://example.org/pack"},
        {"add", R"(add DIR URL [--target FOLDER] [--name NAME] | add DIR FILE... [--target FOLDER])",
         R"(add DIR URL
  Fetches the file at URL (a mod on its author's download site) and records its address, size and
  SHA-256 under "hosted" in DIR's project file: describe then lists it with that address, without
  a copy in DIR, and refuses to go on when the server serves other bytes than were recorded.
  Adding the same path again records the file anew.
add DIR FILE...
  Copies local files into DIR (jars into mods/, other files where --target says) and writes a
  credits entry for each mod from its own metadata, as init does. A file that is in DIR already
  is refused, and then nothing is copied.
  --target FOLDER       the game folder's folder that gets the file (default: mods)
  --name NAME           the file's name, when the address does not end in it
)",
         "pemberoak-pack add mypack ~/Downloads/jei-15.2.0.jar ~/Downloads/oakworks-1.3.0.jar"},
        {"describe",
         R"(describe DIR [--base-url URL] [--forge FILE --forge-target NAME]
                 [--unzip FILE=TARGET ...] [--credits FILE] [--remove GLOB ...]
                 [--ignore GLOB ...] [--leave-out GLOB ...] [-o OUTPUT [--sign KEYFILE]])",
         R"(describe DIR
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
  copy in DIR, {"mods/jei.jar": {"url": ..., "size": ..., "sha256": ...}}. "sign-key" names the
  private key's file ("~/secrets/author.pem"; never the key itself, and never a file inside
  DIR): describe -o then signs as with --sign.
  Credits: an entry that names no file is refused, all of them in one run; a mod without an
  entry, or an entry without a name, version or author, is a warning.
  The Forge target must be the version the Forge installer jar installs (read from its
  installer profile); another one is refused.
)",
         "pemberoak-pack describe mypack -o mypack/installer.json --sign ~/secrets/author.pem"},
        {"check", R"(check [--strict] [--public-key KEY] URL|FILE)",
         R"(check URL|FILE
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
)",
         "pemberoak-pack check --strict https://example.org/pack/installer.json"},
        {"diff", R"(diff OLD NEW)",
         R"(diff OLD NEW
  Shows what players get from the description NEW over OLD (each an http(s) address or a file):
  the Forge entry, items added, removed and changed (with the sizes their servers announce), a
  mod in a new version as one "updated" line with both versions and sizes (the same mod: the
  same name in its credits, else the same file name without its version, in the same folder),
  remove and ignore patterns added and dropped, then which of these changes put players' files
  into their backup (deleted for a player who clears the backup box), and old files that stay in
  players' folders because no remove pattern takes them.
)",
         "pemberoak-pack diff https://example.org/pack/installer.json mypack/installer.json"},
        {"keygen", R"(keygen KEYFILE)",
         R"(keygen KEYFILE
  Makes a key pair for signing descriptions. The private key is written to KEYFILE (PEM, readable
  by you alone; an existing file is never replaced): keep it off the pack server, which is what
  the signature protects against. The public key is printed on standard output, in the form the
  installer's build setting PACK_PUBLIC_KEY takes.
)",
         "pemberoak-pack keygen ~/secrets/author.pem"},
        {"sign", R"(sign --key KEYFILE FILE)",
         R"(sign --key KEYFILE FILE
  Writes FILE.sig, the signature of the description FILE with the private key in KEYFILE.
  Publish it beside the description (installer.json.sig next to installer.json), and sign again
  after every change to the description.
)",
         "pemberoak-pack sign --key ~/secrets/author.pem mypack/installer.json"},
    };
    return all;
}

// Printed only in the whole help, between the command list and the first section. These are
// ordinary literals joined together, so each line needs its own \n, unlike in the raw strings
// above.
constexpr const char* intro =
    "Tools for modpack authors: write the installer's description (installer.json) for a folder of\n"
    "files, sign it, and check a published description the way the installer will read it.\n";

// Closes both the whole help and each command's own, so a change here shows in both. Its final
// line break is also the final one of the output.
constexpr const char* exitStatus =
    "Exit status: 0 success, 1 a fault or failure (with check --strict, a warning too), 2 a command\n"
    "line that cannot be used.\n";

}  // namespace

// Builds the text anew on each call, from top to bottom: the synopses, the intro, one section per
// command and the exit statuses. It returns the text and prints nothing, so the caller chooses the
// stream.
std::string usage() {
    std::string out = "Usage:\n";
    // For diff this gives "  pemberoak-pack diff OLD NEW". The conversion to std::string is needed
    // because two plain character pointers cannot be added.
    for (const CommandHelp& c : commands()) out += "  pemberoak-pack " + std::string(c.synopsis) + "\n";
    // These two lines are written by hand because help and --version have no row in the table.
    // That is also why isCommand("help") is false and commandHelp("help") returns the whole help.
    // The double line break at the end sets the intro apart.
    out +=
        "  pemberoak-pack help [COMMAND]     this help, or one command's (also: COMMAND --help)\n"
        "  pemberoak-pack --version\n\n";
    out += intro;
    // A second pass over the same table, so that all synopses stand together before the long
    // texts. The break in front leaves an empty line between sections, as the part before it
    // already ended its own line.
    for (const CommandHelp& c : commands())
        out += "\n" + std::string(c.text) + "  Example:\n    " + c.example + "\n";
    // The last example has ended its line, so this break makes an empty line before the exit
    // statuses.
    return out + "\n" + exitStatus;
}

// Walks the table from the start, which is enough for a handful of commands. Abbreviations and the
// empty string are not commands.
bool isCommand(const std::string& name) {
    for (const CommandHelp& c : commands())
        if (name == c.name) return true;
    return false;
}

// Uses the same row as usage() but lays it out for one command: the synopsis after "Usage:", an
// empty line, the text, then the example under a heading that is not indented. For keygen the
// first line reads "Usage: pemberoak-pack keygen KEYFILE".
std::string commandHelp(const std::string& name) {
    for (const CommandHelp& c : commands())
        if (name == c.name)
            return "Usage: pemberoak-pack " + std::string(c.synopsis) + "\n\n" + c.text + "\nExample:\n  " +
                   c.example + "\n\n" + exitStatus;
    // Reached only when no row matched, the empty name included, so the caller gets useful text
    // without testing the name first.
    return usage();
}

// Tests the name first so that the advice names a help page that exists: "diff" gives "see:
// pemberoak-pack help diff", while a mistyped "dif" or an empty name points to --help. The result
// has no line break at its end.
std::string helpPointer(const std::string& command) {
    return isCommand(command) ? "see: pemberoak-pack help " + command : "see: pemberoak-pack --help";
}

}  // namespace pack
