// pemberoak-pack: describe a pack folder as the installer's description, and check a published one.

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
    installer::description d = pack::loadDescription(o.source);
    bool hasForge = !(d.Forge.URL.empty() && d.Forge.Name.empty());
    int count = static_cast<int>(d.Resources.size()) + (hasForge ? 1 : 0);
    pack::Progress progress(std::cerr, ::isatty(STDERR_FILENO) == 1, count);
    pack::Report report = pack::check(d, &progress);
    std::cout << "checked " << o.source << "\n" << pack::formatReport(report) << std::flush;
    return report.ok() ? 0 : 1;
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
        }
    } catch (const std::exception& e) {
        std::cerr << "pemberoak-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
