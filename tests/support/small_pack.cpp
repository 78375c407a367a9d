#include "support/small_pack.h"

#include <algorithm>
#include <filesystem>

#include "engine/clean.h"
#include "engine/folders.h"
#include "platform/sha256.h"
#include "support/game_fixture.h"
#include "support/process_values.h"
#include "support/scratch.h"

namespace testsupport {

namespace stdfs = std::filesystem;

void usePack(const std::string& home, const Pack& pack) {
    installer::cacheDir = home + "/cache";
    installer::minecraftDir = home + "/.minecraft";
    installer::backupParentDir = home + "/.local/share";
    installer::stateDir = home + "/state";
    installer::backup = true;
    stdfs::create_directories(installer::cacheDir);
    stdfs::create_directories(installer::stateDir);
    installer::description desc;
    desc.Version = 1;
    for (const auto& [name, content] : pack.mods) {
        writeFile(installer::cacheDir + "/" + name, content);
        installer::resource res;
        res.Name = name;
        res.Checksum = platform::sha256Hex(content);
        res.Target = "mods";
        desc.Resources.push_back(res);
    }
    installer::resource zip;
    zip.Name = "configs.zip";
    zip.Checksum = platform::sha256Hex(writeZip(installer::cacheDir + "/configs.zip", pack.configs));
    zip.Target = ".";
    zip.UnZip = true;
    desc.Resources.push_back(zip);
    desc.Remove = {"mods", "config"};
    installer::resourceDescription = desc;
}

installer::InstallOutcome installNow() {
    return installer::cleanAndPlace(processInputs(), [](const installer::Progress&) {});
}

std::vector<std::string> backups(const std::string& home) {
    std::vector<std::string> out;
    if (!stdfs::exists(home + "/.local/share")) return out;
    for (const auto& e : stdfs::directory_iterator(home + "/.local/share")) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::set<std::string> filesBelow(const std::string& root) {
    std::set<std::string> out;
    for (const auto& [path, what] : snapshotTree(root))
        if (what.rfind("dir ", 0) != 0 && path != ".") out.insert(path);
    return out;
}

}  // namespace testsupport
