// pemberoak-pack: describe a pack folder as the installer's description, sign it, and check a
// published one.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "args.h"
#include "check.h"
#include "describe.h"
#include "progress.h"
#include "sign.h"

namespace {

int runDescribe(const pack::DescribeOptions& o) {
    std::string text = pack::describe(o);
    if (o.output.empty()) {
        std::cout << text << std::flush;
        return 0;
    }
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw pack::DescribeError("cannot write " + o.output);
    return 0;
}

int runCheck(const pack::CheckOptions& o) {
    // The signature is judged on the very bytes that are then decoded.
    const std::string text = pack::loadDescriptionText(o.source);
    pack::Cell signature;
    if (!o.publicKey.empty()) signature = pack::checkSignature(o.source, text, o.publicKey);
    installer::description d = installer::decodeDescription(text);
    installer::checkItemNames(d);  // names the installer refuses before it fetches anything
    bool hasForge = !(d.Forge.URL.empty() && d.Forge.Name.empty());
    int count = static_cast<int>(d.Resources.size()) + (hasForge ? 1 : 0);
    pack::Progress progress(std::cerr, ::isatty(STDERR_FILENO) == 1, count);
    pack::Report report = pack::check(d, &progress);
    report.signature = signature;
    std::cout << "checked " << o.source << "\n" << pack::formatReport(report) << std::flush;
    return report.ok() ? 0 : 1;
}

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

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    pack::Command command;
    try {
        command = pack::parseArgs(args);
    } catch (const pack::UsageError& e) {
        std::cerr << "pemberoak-pack: " << e.what() << "\n\n" << pack::usage();
        return 2;
    }
    try {
        switch (command.kind) {
            case pack::Command::Help:
                std::cout << pack::usage();
                return 0;
            case pack::Command::Describe:
                return runDescribe(command.describe);
            case pack::Command::Check:
                return runCheck(command.check);
            case pack::Command::Keygen:
                return runKeygen(command.keygen);
            case pack::Command::Sign:
                return runSign(command.sign);
        }
    } catch (const std::exception& e) {
        std::cerr << "pemberoak-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
