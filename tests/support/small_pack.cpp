/*
 * Lays out a small installation below a test's home and runs the engine's cleaning and placement
 * on it. usePack fills the cache and returns the inputs that installNow takes; backups and
 * filesBelow then list what is on disk.
 */
#include "support/small_pack.h"

#include <algorithm>
#include <filesystem>

#include "engine/clean.h"
#include "engine/folders.h"
#include "platform/sha256.h"
#include "support/game_fixture.h"
#include "support/scratch.h"

namespace testsupport {

namespace stdfs = std::filesystem;

installer::InstallInputs usePack(const std::string& home, const Pack& pack) {
    installer::InstallInputs in;
    in.folders = {home + "/cache", home + "/.minecraft", home + "/.local/share", home + "/state"};
    in.backup = true;
    // Only the cache and state folders are made here; the game folder and the backup parent exist
    // only if something else makes them.
    stdfs::create_directories(in.folders.cache);
    stdfs::create_directories(in.folders.state);
    installer::description& desc = in.desc;
    desc.Version = 1;
    // The map yields the mods in name order, and the archive is added after them, so it is the
    // last resource. Each checksum comes from the same content that is written to the cache.
    for (const auto& [name, content] : pack.mods) {
        writeFile(in.folders.cache + "/" + name, content);
        installer::resource res;
        res.Name = name;
        res.Checksum = platform::sha256Hex(content);
        res.Target = "mods";
        desc.Resources.push_back(res);
    }
    installer::resource zip;
    zip.Name = "configs.zip";
    zip.Checksum = platform::sha256Hex(writeZip(in.folders.cache + "/configs.zip", pack.configs));
    zip.Target = ".";
    zip.UnZip = true;
    desc.Resources.push_back(zip);
    desc.Remove = {"mods", "config"};
    return in;
}

installer::InstallOutcome installNow(const installer::InstallInputs& in) {
    return installer::cleanAndPlace(in, [](const installer::Progress&) {});
}

std::vector<std::string> backups(const std::string& home) {
    std::vector<std::string> out;
    // directory_iterator throws on a missing folder, so no backup parent is answered with an empty
    // list.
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
