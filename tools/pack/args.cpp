/*
 * Turns the words of a command line into a Command, or raises UsageError with the reason.
 * parseArgs settles --version, help and the help flags itself; parseCommand then takes the first
 * word as the command and passes a Reader, which moves through the words from left to right, to
 * that command's parser. Each parser fills its options in a loop and checks for required arguments
 * after it, so options and plain words may come in any order. An error on its way out gets the
 * command's name in parseArgs.
 */
#include "args.h"

#include <optional>

#include "platform/ed25519.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace pack {
namespace {

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// lstat looks at the name itself, so a link counts even when it leads nowhere. parseDescribe asks
// this to decide whether --base-url and a complete pair of Forge options must be on the command
// line.
bool hasProjectFile(const std::string& dir) {
    return platform::fs::lstatErrno(platform::joinPath(dir, projectFileName)) == 0;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
class Reader {
public:
    explicit Reader(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return i_ >= args_.size(); }
    // There is no bounds check here: call it only while done() is false.
    const std::string& next() { return args_[i_++]; }
    // A value after = is used without touching the next word. Otherwise the next word is consumed,
    // unless it looks like another option: "--key --strict" is a missing value, while "-o -" takes
    // the lone dash, and a bare -- is accepted too.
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
    // A reference, so the vector must outlive the Reader.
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
        // Only words with a double dash are split: a folder named a=b stays whole, and -o=x ends
        // up as an unknown option.
        if (arg.starts_with("--")) {
            // The first = divides the word: "--unzip=a.zip=mods" gives the name --unzip and the
            // value a.zip=mods, which is split once more below.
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
            // Again the first = counts, so a target may contain one but a file name may not:
            // a.zip=x=y maps a.zip to x=y. Both sides must be non-empty.
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                throw UsageError("--unzip takes FILE=TARGET, not \"" + v + "\"");
            std::string file = v.substr(0, eq);
            // A second target for one file is refused, whereas a repeated option with a single
            // value, such as --forge, keeps the last one.
            if (o.unzip.count(file)) throw UsageError("--unzip names " + file + " twice");
            o.unzip[file] = v.substr(eq + 1);
        } else if (name == "--credits") {
            o.creditsFile = r.value(name, inlineValue, hasInline);
        } else if (name == "--remove") {
            // Repeating this option adds to the list in the order given, as with --ignore and
            // --leave-out.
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
            // A lone dash does not come here but counts as a plain word. The message uses name, so
            // a value given after = is not shown.
            throw UsageError("describe: unknown option " + name);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) throw UsageError("describe needs the pack's folder");
    if (positional.size() > 1) throw UsageError("describe takes one folder, got also " + positional[1]);
    o.dir = positional[0];
    // This needs the folder, which may be the last word, so it has to wait until the loop is over.
    if (o.baseUrl.empty() && !hasProjectFile(o.dir)) throw UsageError("describe needs --base-url");
    if (!o.signKey.empty() && o.output.empty())
        throw UsageError("--sign needs -o: the signature is written beside the description");
    if (!o.baseUrl.empty() && !o.baseUrl.starts_with("http://") && !o.baseUrl.starts_with("https://"))
        throw UsageError("--base-url must be an http:// or https:// address, not \"" + o.baseUrl + "\"");
    // The two differ exactly when one is given without the other. A project file may supply the
    // missing half, so its presence lifts the demand.
    if (!hasProjectFile(o.dir) && o.forgeFile.empty() != o.forgeTarget.empty())
        throw UsageError("--forge and --forge-target go together");
    return o;
}

// Splits "--name=VALUE" into name and value; other arguments are left whole.
struct Option {
    std::string name, inlineValue;
    bool hasInline = false;
};
// "--key=a=b" gives the name --key and the value a=b. "-k=a" and "x=y" come back whole as the
// name, with hasInline false.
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
        // The whole word is compared, so "--strict=yes" is not the flag and is refused below as
        // unknown.
        if (arg == "--strict") {
            o.strict = true;
            continue;
        }
        if (opt.name == "--public-key") {
            o.publicKey = r.value(opt.name, opt.inlineValue, opt.hasInline);
            // Decoded only to test it; the options keep the base64 text. A malformed key thus ends
            // the command before anything is fetched.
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

// This command has no options, so a word with a leading dash is refused; a file with such a name
// can be given as ./-name. A non-empty output also marks that the file has been seen.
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
            // A second --key replaces the first, while a second description is an error.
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
    // Counted only at the end, so one word and three words get the same message.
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
            // Checked inside the loop, so a bad address is reported ahead of a missing folder.
            if (!isHttpUrl(o.baseUrl))
                throw UsageError("--base-url must be an http:// or https:// address, not \"" + o.baseUrl +
                                 "\"");
        } else if (arg == "--update") {
            o.update = true;
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("init: unknown option " + opt.name);
        } else {
            if (!o.dir.empty()) throw UsageError("init takes one folder, got also " + arg);
            o.dir = arg;
        }
    }
    if (o.dir.empty()) throw UsageError("init needs the pack's folder");
    // The two options may come in either order, so their clash shows only after the loop.
    if (o.update && !o.baseUrl.empty())
        throw UsageError("init --update keeps the project file's base-url: edit it there");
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
            // Records that the option was given, whatever its value is.
            o.targetGiven = true;
        } else if (opt.name == "--name") {
            o.name = r.value(opt.name, opt.inlineValue, opt.hasInline);
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError("add: unknown option " + opt.name);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2)
        throw UsageError("add takes the pack's folder, then the file's address or local files");
    o.dir = positional[0];
    // After the folder comes either a single address or one or more local files. An address beside
    // a file makes at least three words and is refused whichever comes first.
    for (size_t i = 1; i < positional.size(); ++i) {
        const std::string& a = positional[i];
        // Tested before the search for ://, which an http address contains as well.
        if (isHttpUrl(a)) {
            if (positional.size() != 2) throw UsageError("add takes one address at a time, or local files");
            o.url = a;
        } else if (a.find("://") != std::string::npos) {
            throw UsageError("add takes an http:// or https:// address, not \"" + a + "\"");
        } else {
            o.files.push_back(a);
        }
    }
    if (!o.files.empty() && !o.name.empty())
        throw UsageError("--name is for an address; local files keep their names");
    return o;
}

// args must not be empty, because next() is called at once; parseArgs has made sure of that. Only
// the options struct that belongs to kind is filled, and the others keep their defaults.
Command parseCommand(const std::vector<std::string>& args) {
    Command c;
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
    } else {
        throw UsageError("unknown command " + command);
    }
    return c;
}

}  // namespace

Command parseArgs(const std::vector<std::string>& args) {
    // kind starts as Help, so each return below that leaves it alone asks for help.
    Command c;
    if (args.empty()) throw UsageError("no command given");
    // Recognised only as the first word; anything after it is ignored.
    if (args[0] == "--version") {
        c.kind = Command::Version;
        return c;
    }
    if (args[0] == "help") {
        if (args.size() > 2) throw UsageError("help takes one command, got also " + args[2]);
        if (args.size() == 2 && !isCommand(args[1])) throw UsageError("no command " + args[1]);
        if (args.size() == 2) c.helpTopic = args[1];
        return c;
    }
    // A help flag in any place wins before parsing starts, so "check --bogus -h" shows the help
    // for check instead of an error. This holds where a value is expected too: "sign --key -h"
    // asks for help.
    for (const std::string& a : args)
        if (isHelp(a)) {
            if (isCommand(args[0])) c.helpTopic = args[0];
            return c;
        }
    try {
        return parseCommand(args);
    } catch (UsageError& e) {
        // Caught by reference and rethrown with a bare throw, so the same exception goes on with
        // the command filled in. It stays empty when the first word is no command.
        if (isCommand(args[0])) e.command = args[0];
        throw;
    }
}

}  // namespace pack
