// pemberoak-pack: set up a pack folder, describe it as the installer's description, sign it,
// compare it with the published one, and check a published one.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "args.h"
#include "check.h"
#include "describe.h"
#include "diff.h"
#include "engine/description_json.h"
#include "engine/resources.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "progress.h"
#include "sign.h"
#include "sizes.h"
#include "write.h"

namespace {

// Each refused key gets its own message on standard error, so standard output still carries only
// the description. runDescribe calls this before it writes anything, so the author reads it even
// when a later step throws.
void printKeysRefused(const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
        std::cerr << "pemberoak-pack: REFUSED TO PUBLISH " << key
                  << ": it looks like a private key, and is left out of the description.\n"
                  << "  Move it out of the pack folder: whatever that folder holds tends to end up on the "
                     "server.\n";
}

// An empty list prints nothing, not even a count. One entry is headed "1 warning:", two are headed
// "2 warnings:".
void printWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    std::cerr << warnings.size() << (warnings.size() == 1 ? " warning:\n" : " warnings:\n");
    for (const std::string& w : warnings) std::cerr << "  " << w << "\n";
}

// A signature beside a description it no longer matches would turn every player away.
void dropStaleSignature(const std::string& output) {
    const std::string sig = output + ".sig";
    // Unlinking straight away and sorting out errno afterwards needs no separate test for
    // existence. ENOENT just means there was no signature to remove, which is no failure.
    if (::unlink(sig.c_str()) == 0) {
        std::cerr << "pemberoak-pack: removed " << sig
                  << ": it signed the old description. Sign the new one before publishing (sign --key KEY "
                  << output << ", or describe --sign KEY).\n";
    } else if (errno != ENOENT) {
        // Any other failure means the old signature is still there, so it must not pass quietly.
        // When this is thrown while runDescribe handles a failed signing, it takes the place of
        // the signing error.
        throw platform::FsError("unlink", sig, errno);
    }
}

// The description an output file holds before describe replaces it; none when there is none
// that the installer could read.
std::optional<installer::description> replacedDescription(const std::string& output) {
    // The old description only feeds the printed comparison, so a file that cannot be read or
    // decoded is treated like one that is not there and never stops describe.
    try {
        std::optional<std::string> text = platform::fs::readFileUpTo(output, installer::descriptionSizeLimit);
        if (text) return installer::decodeDescription(*text);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The new side is decoded again from the text that was written, so the comparison shows what the
// installer will decode. The sizes come from what describePack measured; nothing measured the old
// items, so their side gets a null size function.
void printChanges(const installer::description& older, const pack::Described& d, const std::string& output) {
    pack::SizeOf newSize = [&d](const installer::resource& r) -> std::optional<uint64_t> {
        // Sizes are keyed by item name; an item without one yields nullopt, which keeps "unknown"
        // apart from a size of 0.
        auto it = d.sizes.find(r.Name);
        return it == d.sizes.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    };
    std::string changes =
        pack::diffDescriptions(older, installer::decodeDescription(d.text), nullptr, newSize);
    std::cerr << "against the description it replaces (" << output << "):\n";
    // The text is split again only to indent each of its lines by two spaces under the heading.
    std::istringstream lines(changes);
    for (std::string line; std::getline(lines, line);) std::cerr << "  " << line << "\n";
}

// The order matters: describe, read the old file, write the new one, then sign it or drop its old
// signature, and only then report. Warnings do not change the exit code; a failure leaves as an
// exception, which main turns into 1.
int runDescribe(const pack::DescribeOptions& o) {
    pack::Described d = pack::describePack(o);
    printKeysRefused(d.keysLeftOut);
    // The project file's key signs what is written to a file; standard output has no file beside it.
    const std::string signKey = o.output.empty() ? "" : d.signKey;
    // A project key with no output file is not an error, but the author is told, since they may
    // expect a signature.
    if (o.output.empty() && !d.signKey.empty())
        std::cerr
            << "pemberoak-pack: not signed: the description went to standard output (give -o to sign it "
               "with "
            << d.signKey << ")\n";
    std::optional<installer::description> older;
    // This has to come before writeFileReplacing, after which the path holds the new description
    // and there is nothing left to compare with.
    if (!o.output.empty()) older = replacedDescription(o.output);
    if (o.output.empty()) {
        std::cout << d.text << std::flush;
    } else {
        // Stays false when the old file is missing or reading it throws, so in doubt the signature
        // is dropped. The new text's length is enough as a read limit, since a longer file cannot
        // be equal to it.
        bool unchanged = false;
        try {
            std::optional<std::string> old = platform::fs::readFileUpTo(o.output, d.text.size());
            unchanged = old && *old == d.text;
        } catch (const std::exception&) {
        }
        pack::writeFileReplacing(o.output, d.text);
        // Without a key, an old signature may stay only beside identical bytes. With one,
        // signDescription is given the path and not the text, so the file must already have been
        // written.
        if (signKey.empty()) {
            // The same bytes keep their signature.
            if (!unchanged) dropStaleSignature(o.output);
        } else {
            try {
                pack::signDescription(signKey, o.output);
            } catch (...) {
                dropStaleSignature(o.output);  // a failed signing leaves no old signature behind
                throw;
            }
        }
    }
    std::cerr << "described " << d.items << (d.items == 1 ? " item, " : " items, ")
              << pack::formatBytes(d.bytes) << ", into " << (o.output.empty() ? "standard output" : o.output)
              << (signKey.empty() ? "" : " (signed: " + o.output + ".sig)") << "\n";
    // Empty when the description went to standard output or when no readable one was there before,
    // so a first describe prints no comparison.
    if (older) printChanges(*older, d, o.output);
    printWarnings(d.warnings);
    return 0;
}

// Loads the text once and uses it for both the signature and the decoding, then lets pack::check
// examine the items. The exit code is 0 when the report passes and 1 when it does not, so scripts
// can rely on it.
int runCheck(const pack::CheckOptions& o) {
    // The signature is judged on the very bytes that are then decoded.
    const std::string text = pack::loadDescriptionText(o.source);
    pack::Cell signature;
    // Without a public key the cell keeps its default value, and the report still receives it.
    if (!o.publicKey.empty()) signature = pack::checkSignature(o.source, text, o.publicKey);
    installer::description d = installer::decodeDescription(text);
    installer::checkItemNames(d);  // names the installer refuses before it fetches anything
    // Forge counts as an item as soon as its URL or its name is set. With 12 resources and a Forge
    // entry the progress counts to 13.
    bool hasForge = !(d.Forge.URL.empty() && d.Forge.Name.empty());
    int count = static_cast<int>(d.Resources.size()) + (hasForge ? 1 : 0);
    // Servers are asked for sizes only when standard error is a terminal; redirected output skips
    // those requests.
    bool terminal = ::isatty(STDERR_FILENO) == 1;
    pack::Progress progress(std::cerr, terminal, count);
    // The bar measures bytes when every server says how many are coming.
    if (terminal) {
        std::vector<std::string> urls;
        if (hasForge) urls.push_back(d.Forge.URL);
        for (const installer::resource& r : d.Resources) urls.push_back(r.URL);
        progress.setTotal(pack::announcedTotal(urls));
    }
    // The check builds a new report, so the signature cell is put in afterwards, before the report
    // is formatted or judged.
    pack::Report report = pack::check(d, &progress, o.source);
    report.signature = signature;
    std::cout << "checked " << o.source << "\n" << pack::formatReport(report) << std::flush;
    // Printed only when the report is fine by itself but fails under --strict; otherwise the exit
    // code 1 would seem to contradict the text above it.
    if (o.strict && report.ok() && !report.passes(true))
        std::cout << "--strict: the warnings count as faults\n" << std::flush;
    return report.passes(o.strict) ? 0 : 1;
}

// One size lookup built from both descriptions serves both sides, unlike in printChanges, where
// the old sizes are unknown. The exit code is 0 whether or not the two differ.
int runDiff(const pack::DiffOptions& o) {
    installer::description older = pack::loadDescription(o.older);
    installer::description newer = pack::loadDescription(o.newer);
    pack::SizeOf sizes = pack::announcedSizes(older, newer);
    std::cout << pack::diffDescriptions(older, newer, sizes, sizes) << std::flush;
    return 0;
}

// initPack does the work and returns the lines to print, so if it throws, none of them appear and
// main reports the reason.
int runInit(const pack::InitOptions& o) {
    for (const std::string& line : pack::initPack(o)) std::cout << line << "\n";
    std::cout << std::flush;
    return 0;
}

int runAdd(const pack::AddOptions& o) {
    // An empty file list selects the hosted form of add. The call sits in the loop's range, so it
    // runs once and its result lives until the loop ends.
    for (const std::string& line : o.files.empty() ? pack::addHostedFile(o) : pack::addLocalFiles(o))
        std::cout << line << "\n";
    std::cout << std::flush;
    return 0;
}

// Only the public key goes to standard output, so a script can capture it while the advice still
// reaches the screen through standard error.
int runKeygen(const pack::KeygenOptions& o) {
    std::string publicKey = pack::keygen(o.output);
    std::cerr << "pemberoak-pack: wrote the private key to " << o.output
              << "; keep it secret and off the pack server.\n"
              << "The public key for the installer's build setting PACK_PUBLIC_KEY:\n";
    std::cout << publicKey << "\n" << std::flush;
    return 0;
}

int runSign(const pack::SignOptions& o) {
    const std::string written = pack::signDescription(o.keyFile, o.file);
    std::cout << "wrote " << written << "\n" << std::flush;
    return 0;
}

}  // namespace

// Exit codes: 2 for a command line that cannot be parsed, 1 for a command that throws or a check
// that does not pass, 0 otherwise. Parsing has its own try block so that only usage errors point
// to the help.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    pack::Command command;
    try {
        command = pack::parseArgs(args);
    } catch (const pack::UsageError& e) {
        // The reason and where the help is: the whole help would push the reason off the screen.
        std::cerr << "pemberoak-pack: " << e.what() << "\n" << pack::helpPointer(e.command) << "\n";
        return 2;
    }
    try {
        // Each case returns from inside the try block, so whatever a command throws as a
        // std::exception ends in one line on standard error and exit code 1.
        switch (command.kind) {
            case pack::Command::Help:
                std::cout << (command.helpTopic.empty() ? pack::usage()
                                                        : pack::commandHelp(command.helpTopic));
                return 0;
            case pack::Command::Version:
                std::cout << "pemberoak-pack " << PEMBEROAK_VERSION << "\n";
                return 0;
            case pack::Command::Describe:
                return runDescribe(command.describe);
            case pack::Command::Check:
                return runCheck(command.check);
            case pack::Command::Keygen:
                return runKeygen(command.keygen);
            case pack::Command::Sign:
                return runSign(command.sign);
            case pack::Command::Diff:
                return runDiff(command.diff);
            case pack::Command::Init:
                return runInit(command.init);
            case pack::Command::Add:
                return runAdd(command.add);
        }
    } catch (const std::exception& e) {
        std::cerr << "pemberoak-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
