/*
 * Feeds argument lists, without a program name, to pack::parseArgs and checks what comes out. A
 * list that parses gives a pack::Command, whose kind says which of its per-command parts
 * (describe, check, sign and so on) holds the options. A list that does not parse gives a
 * pack::UsageError, whose text and command name are compared as well. The error's command then
 * goes to helpPointer, and the help texts themselves are searched for fixed pieces of wording. The
 * tests share no state and can run in any order; one writes a project file into a scratch folder,
 * because the parse result depends on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

// Mixes the two spellings of an option: the value as the next argument, as in --forge forge.jar,
// and the value joined with '=', as in --forge-target=1.20.1-forge-47.2.0. Both have to end up in
// the same kind of field.
TEST(PackArgs, ReadsDescribeWithEveryOption) {
    pack::Command c =
        pack::parseArgs({"describe", "packdir", "--base-url", "https://example.org/pack", "--forge",
                         "forge.jar", "--forge-target=1.20.1-forge-47.2.0", "--unzip", "config.zip=.",
                         "--unzip", "extra.zip=resourcepacks", "--credits", "c.json", "--remove", "mods",
                         "--ignore", "config/keep.cfg", "-o", "out.json"});
    // ASSERT stops the test here when the kind is wrong, since the describe fields checked below
    // would then only add misleading failures.
    ASSERT_EQ(c.kind, pack::Command::Describe);
    const pack::DescribeOptions& o = c.describe;
    EXPECT_EQ(o.dir, "packdir");
    EXPECT_EQ(o.baseUrl, "https://example.org/pack");
    EXPECT_EQ(o.forgeFile, "forge.jar");
    EXPECT_EQ(o.forgeTarget, "1.20.1-forge-47.2.0");
    // Repeated --unzip options gather in a map: config.zip=. is split at '=' into the key
    // config.zip and the value ".". Being a map, it does not keep the order of the command line.
    EXPECT_EQ(o.unzip,
              (std::map<std::string, std::string>{{"config.zip", "."}, {"extra.zip", "resourcepacks"}}));
    EXPECT_EQ(o.creditsFile, "c.json");
    // --remove and --ignore fill lists, so a single use gives a list of one entry.
    EXPECT_EQ(o.remove, Args{"mods"});
    EXPECT_EQ(o.ignore, Args{"config/keep.cfg"});
    EXPECT_EQ(o.output, "out.json");
}

TEST(PackArgs, ReadsCheckAndHelp) {
    pack::Command c = pack::parseArgs({"check", "https://example.org/installer.json"});
    ASSERT_EQ(c.kind, pack::Command::Check);
    EXPECT_EQ(c.check.source, "https://example.org/installer.json");
    // A help flag wins over what the command would otherwise demand: describe --help has neither a
    // folder nor a base address, yet it parses as Help instead of being refused.
    for (Args a :
         {Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"describe", "--help"}, Args{"check", "x", "-h"}})
        EXPECT_EQ(pack::parseArgs(a).kind, pack::Command::Help) << a[0];
}

TEST(PackArgs, ReadsKeygenSignAndCheckWithAPublicKey) {
    pack::Command c = pack::parseArgs({"keygen", "author.pem"});
    ASSERT_EQ(c.kind, pack::Command::Keygen);
    EXPECT_EQ(c.keygen.output, "author.pem");
    // The file may stand before or after the option, so the parser has to tell them apart by the
    // leading dashes and not by position.
    for (Args a : {Args{"sign", "--key", "author.pem", "installer.json"},
                   Args{"sign", "installer.json", "--key=author.pem"}}) {
        c = pack::parseArgs(a);
        ASSERT_EQ(c.kind, pack::Command::Sign);
        EXPECT_EQ(c.sign.keyFile, "author.pem");
        EXPECT_EQ(c.sign.file, "installer.json");
    }
    // The key ends in '=' itself, so the joined form --public-key=... must be cut at the first
    // '='. Cutting at the last one would leave no value at all.
    const std::string key = "7EGzar7WFEQrH1nJ6X8Zawfge1racwNwPc+MaCM3nSo=";
    for (Args a : {Args{"check", "--public-key", key, "installer.json"},
                   Args{"check", "installer.json", "--public-key=" + key}}) {
        c = pack::parseArgs(a);
        ASSERT_EQ(c.kind, pack::Command::Check);
        EXPECT_EQ(c.check.publicKey, key);
        EXPECT_EQ(c.check.source, "installer.json");
    }
    // The option may be left out for check; that parses and leaves the field empty.
    EXPECT_EQ(pack::parseArgs({"check", "installer.json"}).check.publicKey, "");
}

TEST(PackArgs, ReadsTheNewDescribeAndCheckOptions) {
    // The -o is needed for this to parse, because describe refuses --sign without it.
    pack::Command c =
        pack::parseArgs({"describe", "d", "--base-url", "https://h/p", "--leave-out", "notes.txt",
                         "--leave-out=drafts", "-o", "d/installer.json", "--sign", "k.pem"});
    // Both spellings add to the same list, in the order given.
    EXPECT_EQ(c.describe.leaveOut, (Args{"notes.txt", "drafts"}));
    EXPECT_EQ(c.describe.signKey, "k.pem");
    // --strict takes no value. If it did, it would swallow a.json and check would be left without
    // its address or file.
    EXPECT_TRUE(pack::parseArgs({"check", "--strict", "a.json"}).check.strict);
    EXPECT_FALSE(pack::parseArgs({"check", "a.json"}).check.strict);
}

// The same kind of command line without --base-url is refused for the folder d in the table
// further down. Here it is accepted because the folder holds a project file, so parsing looks at
// the disk. --forge without --forge-target passes here too, although the pair is demanded when
// --base-url is given.
TEST(PackArgs, TakesTheBaseAddressFromTheProjectFile) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "pemberoak-pack.json", R"({"base-url": "https://h/p"})");
    pack::Command c = pack::parseArgs({"describe", dir.path(), "--forge", "f.jar"});
    EXPECT_EQ(c.describe.dir, dir.path());
    EXPECT_EQ(c.describe.baseUrl, "");  // read with the project file, by describe
}

TEST(PackArgs, RefusesUnusableCommandLinesWithOneLine) {
    // The message is the whole text of the error. On the base64 rows: 32 bytes are 256 bits, but
    // 43 characters carry 258, so the last two bits must be zero. A final B sets the lowest of
    // them, which would give one key a second spelling.
    struct Case {
        Args args;
        std::string message;
    } cases[] = {
        {{}, "no command given"},
        {{"publish"}, "unknown command publish"},
        {{"describe", "--base-url", "http://h/p"}, "describe needs the pack's folder"},
        {{"describe", "d"}, "describe needs --base-url"},
        {{"describe", "d", "e", "--base-url", "http://h/p"}, "describe takes one folder, got also e"},
        {{"describe", "d", "--base-url"}, "--base-url needs a value"},
        {{"describe", "d", "--base-url", "--forge", "f"}, "--base-url needs a value"},
        {{"describe", "d", "--base-url="}, "--base-url needs a value"},
        {{"describe", "d", "--base-url", "ftp://h/p"},
         "--base-url must be an http:// or https:// address, not \"ftp://h/p\""},
        {{"describe", "d", "--base-url", "http://h", "--forge", "f.jar"},
         "--forge and --forge-target go together"},
        {{"describe", "d", "--base-url", "http://h", "--forge-target", "v"},
         "--forge and --forge-target go together"},
        {{"describe", "d", "--base-url", "http://h", "--unzip", "a.zip"},
         "--unzip takes FILE=TARGET, not \"a.zip\""},
        {{"describe", "d", "--base-url", "http://h", "--unzip", "=x"},
         "--unzip takes FILE=TARGET, not \"=x\""},
        {{"describe", "d", "--base-url", "http://h", "--unzip", "a.zip="},
         "--unzip takes FILE=TARGET, not \"a.zip=\""},
        {{"describe", "d", "--base-url", "http://h", "--unzip", "a=x", "--unzip", "a=y"},
         "--unzip names a twice"},
        {{"describe", "d", "--base-url", "http://h", "--frge", "f"}, "describe: unknown option --frge"},
        {{"check"}, "check needs an address or a file"},
        {{"check", "a", "b"}, "check takes one address or file, got also b"},
        {{"check", "--verbose", "a"}, "check: unknown option --verbose"},
        {{"check", "--public-key"}, "--public-key needs a value"},
        {{"check", "a", "--public-key", "abc"},
         "--public-key takes the base64 of 32 bytes, as keygen prints it, not \"abc\""},
        // 31 bytes, and 32 bytes with unused bits set: neither is a key.
        {{"check", "a", "--public-key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
         "--public-key takes the base64 of 32 bytes, as keygen prints it, not "
         "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\""},
        {{"check", "a", "--public-key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB="},
         "--public-key takes the base64 of 32 bytes, as keygen prints it, not "
         "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=\""},
        {{"keygen"}, "keygen needs the file to write the private key to"},
        {{"keygen", "a.pem", "b.pem"}, "keygen takes one file, got also b.pem"},
        {{"keygen", "--force", "a.pem"}, "keygen: unknown option --force"},
        {{"sign", "installer.json"}, "sign needs --key"},
        {{"sign", "--key", "k.pem"}, "sign needs the description file"},
        {{"sign", "--key"}, "--key needs a value"},
        {{"sign", "--key", "k.pem", "a.json", "b.json"}, "sign takes one description, got also b.json"},
        {{"sign", "--key=k.pem", "--out", "x", "a.json"}, "sign: unknown option --out"},
        {{"describe", "d", "--base-url", "http://h", "--sign", "k.pem"},
         "--sign needs -o: the signature is written beside the description"},
        {{"describe", "d", "--base-url", "http://h", "--leave-out"}, "--leave-out needs a value"},
        {{"init"}, "init needs the pack's folder"},
        {{"init", "d", "e"}, "init takes one folder, got also e"},
        {{"init", "d", "--base-url", "pack.example.org"},
         "--base-url must be an http:// or https:// address, not \"pack.example.org\""},
        {{"init", "d", "--force"}, "init: unknown option --force"},
        {{"add", "d"}, "add takes the pack's folder, then the file's address or local files"},
        {{"add", "d", "https://h/a.jar", "b.jar"}, "add takes one address at a time, or local files"},
        {{"add", "d", "a.jar", "--name", "b.jar"}, "--name is for an address; local files keep their names"},
        {{"init", "--update", "d", "--base-url", "https://h/p"},
         "init --update keeps the project file's base-url: edit it there"},
        {{"add", "d", "ftp://h/a.jar"}, "add takes an http:// or https:// address, not \"ftp://h/a.jar\""},
        {{"add", "d", "https://h/a.jar", "--target"}, "--target needs a value"},
        {{"add", "d", "https://h/a.jar", "--sha256", "x"}, "add: unknown option --sha256"},
        {{"diff", "old.json"}, "diff takes two descriptions, the old and the new (addresses or files)"},
        {{"diff", "a", "b", "c"}, "diff takes two descriptions, the old and the new (addresses or files)"},
        {{"diff", "--sizes", "a", "b"}, "diff: unknown option --sizes"},
    };
    for (const Case& c : cases) {
        // Labels the failures. The first argument alone would not do, as the table has an empty
        // list, where args[0] would be out of range.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        try {
            pack::parseArgs(c.args);
            // Reached only when parseArgs returns without throwing. The failure is recorded and
            // the loop goes on, so one run reports all the rows that are wrong.
            ADD_FAILURE() << joined << ": accepted";
        } catch (const pack::UsageError& e) {
            // Compares the full text, so rewording a message in the parser means changing its row
            // here.
            EXPECT_EQ(std::string(e.what()), c.message) << joined;
        }
    }
}

TEST(PackArgs, ReadsInitAddAndDiff) {
    pack::Command c = pack::parseArgs({"init", "mypack", "--base-url=https://example.org/pack"});
    ASSERT_EQ(c.kind, pack::Command::Init);
    EXPECT_EQ(c.init.dir, "mypack");
    EXPECT_EQ(c.init.baseUrl, "https://example.org/pack");
    // The first plain argument is the folder; the second goes to url because it is an http(s)
    // address. Without options, target falls back to mods and name stays empty.
    c = pack::parseArgs({"add", "mypack", "https://example.net/jei.jar"});
    ASSERT_EQ(c.kind, pack::Command::Add);
    EXPECT_EQ(c.add.dir, "mypack");
    EXPECT_EQ(c.add.url, "https://example.net/jei.jar");
    EXPECT_EQ(c.add.target, "mods");
    EXPECT_EQ(c.add.name, "");
    // Options may surround the plain arguments: resourcepacks belongs to --target, so mypack is
    // still the folder. The '=' inside the address does not make it an option.
    c = pack::parseArgs(
        {"add", "--target", "resourcepacks", "mypack", "https://example.net/dl?id=7", "--name=x.zip"});
    EXPECT_EQ(c.add.target, "resourcepacks");
    EXPECT_EQ(c.add.name, "x.zip");
    // Plain arguments after the folder that are not addresses become files, in order and as typed,
    // "../" included. A command fills either url or files, since mixing them is refused.
    c = pack::parseArgs({"add", "mypack", "a.jar", "../b.zip", "--target", "resourcepacks"});
    EXPECT_EQ(c.add.files, (Args{"a.jar", "../b.zip"}));
    EXPECT_EQ(c.add.url, "");
    // Tells a typed --target from the default, which the value alone cannot: someone may type
    // mods.
    EXPECT_TRUE(c.add.targetGiven);
    // --update is a bare flag, so mypack after it is still the folder.
    EXPECT_TRUE(pack::parseArgs({"init", "--update", "mypack"}).init.update);
    c = pack::parseArgs({"diff", "https://example.org/pack/installer.json", "mypack/installer.json"});
    ASSERT_EQ(c.kind, pack::Command::Diff);
    // Position alone decides which side is which, and either side may be an address or a path.
    EXPECT_EQ(c.diff.older, "https://example.org/pack/installer.json");
    EXPECT_EQ(c.diff.newer, "mypack/installer.json");
}

// A usage error names the command whose help it points to; help takes a command, and --help
// after a command asks for that command's help.
TEST(PackArgs, PointsToTheHelpOfTheCommandAtHand) {
    // The command stays empty when the first word is not a known command, when there is none, and
    // for a faulty help request: help add init blames no command, although add exists.
    struct Case {
        Args args;
        std::string command;  // the error's, whose help the second line names
    } errors[] = {
        {{"add", "d"}, "add"},
        {{"describe", "d", "--frge", "f"}, "describe"},
        {{"check"}, "check"},
        {{"publish"}, ""},
        {{}, ""},
        {{"help", "publish"}, ""},
        {{"help", "add", "init"}, ""},
    };
    for (const Case& c : errors) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        try {
            pack::parseArgs(c.args);
            ADD_FAILURE() << joined << ": accepted";
        } catch (const pack::UsageError& e) {
            EXPECT_EQ(e.command, c.command) << joined;
            // An empty command leads to the general help: add gives "see: pemberoak-pack help
            // add", while publish gives "see: pemberoak-pack --help".
            EXPECT_EQ(pack::helpPointer(e.command), c.command.empty()
                                                        ? "see: pemberoak-pack --help"
                                                        : "see: pemberoak-pack help " + c.command)
                << joined;
        }
    }
    // Help with no command leaves the topic empty. Both help add and add --help name add, and
    // check x -h keeps check as its topic despite the extra argument.
    struct Topic {
        Args args;
        std::string topic;
    } topics[] = {{{"help"}, ""},
                  {{"--help"}, ""},
                  {{"help", "add"}, "add"},
                  {{"add", "--help"}, "add"},
                  {{"check", "x", "-h"}, "check"}};
    for (const Topic& t : topics) {
        pack::Command c = pack::parseArgs(t.args);
        // args[0] is fine as a label here, because no row of this table has an empty list.
        EXPECT_EQ(c.kind, pack::Command::Help) << t.args[0];
        EXPECT_EQ(c.helpTopic, t.topic) << t.args[0];
    }
    EXPECT_EQ(pack::parseArgs({"--version"}).kind, pack::Command::Version);
    // Each command's help: its usage line, its options, an example, and none of the others.
    for (const char* command : {"init", "add", "describe", "check", "diff", "keygen", "sign"}) {
        std::string help = pack::commandHelp(command);
        EXPECT_TRUE(help.starts_with(std::string("Usage: pemberoak-pack ") + command)) << help;
        // The space after the command makes sure the example shows the command as a whole word,
        // followed by something.
        EXPECT_NE(help.find(std::string("Example:\n  pemberoak-pack ") + command + " "), std::string::npos)
            << help;
        EXPECT_NE(help.find("Exit status"), std::string::npos) << command;
        // Probes for one foreign entry: init's in the help of diff, diff's in the help of the
        // others. The leading newline limits the match to the start of a line. Wrapping "diff" in
        // a std::string compares the characters; two plain char pointers would compare addresses.
        EXPECT_EQ(help.find(command == std::string("diff") ? "\ninit DIR" : "\ndiff OLD NEW"),
                  std::string::npos)
            << help;
    }
    EXPECT_NE(pack::commandHelp("describe").find("--forge-target"), std::string::npos);
}

TEST(PackArgs, HelpDocumentsEveryOption) {
    std::string help = pack::usage();
    // A list kept by hand, so a new option is covered only once it is added here. The space in
    // "--forge " matters: without it, --forge-target alone would satisfy the search. Only presence
    // is checked, not order or layout.
    for (const char* word : {"describe DIR",
                             "check URL|FILE",
                             "--base-url",
                             "--forge ",
                             "--forge-target",
                             "--unzip",
                             "--credits",
                             "--remove",
                             "--ignore",
                             "--output",
                             "Exit status",
                             "reachable",
                             "checksum",
                             "archive",
                             "paths",
                             "forge ",
                             "--public-key",
                             "keygen KEYFILE",
                             "sign --key KEYFILE FILE",
                             "PACK_PUBLIC_KEY",
                             "--strict",
                             "--leave-out",
                             "--sign KEYFILE",
                             "pemberoak-pack.json",
                             "addresses",
                             "init DIR",
                             "add DIR URL",
                             "--target FOLDER",
                             "--name NAME",
                             "diff OLD NEW",
                             "hosted"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
