#pragma once

#include <map>
#include <string>
#include <vector>

#include "help.h"
#include "hosted.h"
#include "init.h"
#include "platform/error.h"

namespace pack {

// A command line the tool cannot act on; what() is the one-line reason, command the command it
// is about (empty when none is known), whose help the error points to.
class UsageError : public platform::Error {
public:
    using Error::Error;
    std::string command;
};

// The pack project file that `describe` reads from the pack folder, when it is there.
inline constexpr const char* projectFileName = "pemberoak-pack.json";

// What `describe` needs to know beyond the files themselves: from the command line, over what
// the project file in the pack folder says.
struct DescribeOptions {
    std::string dir;
    std::string baseUrl;
    std::string forgeFile;                     // relative to dir; empty: no Forge installer
    std::string forgeTarget;                   // the folder under versions that shows this Forge is installed
    std::map<std::string, std::string> unzip;  // file relative to dir -> target folder
    std::string creditsFile;
    std::string creditsFrom;  // where creditsFile was set, for messages; empty: --credits
    std::vector<std::string> remove;
    std::vector<std::string> ignore;
    std::vector<std::string> leaveOut;             // patterns of paths below dir that are no items
    std::map<std::string, std::string> addresses;  // file relative to dir -> where it is hosted instead
    std::map<std::string, HostedFile> hosted;      // path below the game folder -> a file not in dir
    std::string output;                            // empty: standard output
    std::string signKey;                           // a private key: the output is signed too
};

struct CheckOptions {
    std::string source;     // an http(s) address or a file
    std::string publicKey;  // base64 of an Ed25519 public key; empty: the signature is not checked
    bool strict = false;    // warnings fail the check too
};

struct KeygenOptions {
    std::string output;  // the private key file to create
};

struct SignOptions {
    std::string keyFile;  // the private key (PEM)
    std::string file;     // the description to sign
};

struct DiffOptions {
    std::string older, newer;  // each an http(s) address or a file
};

struct Command {
    enum Kind { Help, Version, Describe, Check, Keygen, Sign, Diff, Init, Add } kind = Help;
    std::string helpTopic;  // Help: the command whose help is asked for; empty: the whole help
    DescribeOptions describe;
    CheckOptions check;
    KeygenOptions keygen;
    SignOptions sign;
    DiffOptions diff;
    InitOptions init;
    AddOptions add;
};

// Reads the arguments after the program's name; raises UsageError.
Command parseArgs(const std::vector<std::string>& args);

}  // namespace pack
