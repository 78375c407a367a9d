// Random lives of a pack for the model tests: a lived-in game folder, packs and their updates,
// the player's edits between runs (made both in the model and for real), and the real folders
// read back as model folders to hold against it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/inputs.h"
#include "support/pack_model.h"

namespace packlife {

using packmodel::Entries;
using packmodel::Folder;
using packmodel::Node;
using packmodel::Pack;

// Draws for one seed, the same on every run.
class Rng {
public:
    explicit Rng(uint64_t seed) : engine_(seed) {}
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(engine_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }
    template <typename T>
    void shuffle(std::vector<T>& v) {
        for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(i)]);
    }

private:
    std::mt19937_64 engine_;
};

// A scratch home with the installer's folders below it, as the window names them.
struct Home {
    explicit Home(const std::string& root);
    std::string root, game, cache, backupParent, state;
    installer::Folders folders() const { return {cache, game, backupParent, state}; }
    // The backup folders below backupParent, sorted.
    std::vector<std::string> backups() const;
    // Everything below root but the game folder, the backups, the cache and the state folder:
    // what no installation may change.
    Entries outside() const;
};

// The folder at path as the model sees it: files with their bytes and permission bits, links
// with their targets, never followed.
Folder readFolder(const std::string& path);
// Makes folder real at path, which does not exist yet.
void writeFolder(const std::string& path, const Folder& folder);
// Where the real folder differs from the model's, one line a path: "path: model X | real Y".
std::vector<std::string> differences(const Folder& model, const Folder& real);
std::vector<std::string> differences(const Entries& model, const Entries& real);
std::string describe(const Node& node);
std::string describe(const Pack& pack);

// A random pack; tag marks its bytes.
Pack randomPack(Rng& rng, const std::string& tag);
// The next release of pack: items added, dropped, changed, moved and reordered, Remove and Ignore changed.
Pack nextPack(Rng& rng, const Pack& pack, const std::string& tag);
// A lived-in game folder below home (the player's files, some of them where the pack writes,
// links to folders and files outside it, empty folders) and the player's entries outside it.
Folder livedIn(Rng& rng, const Pack& pack, const Home& home);
void writeOutside(const Home& home);

// What an installation of pack is handed, its items put into the cache.
installer::InstallInputs inputsFor(const Home& home, const Pack& pack, bool backup);

// The player between two runs: each edit is made in the model and in the real game folder.
class Player {
public:
    Player(Rng& rng, const Home& home, Folder& model) : rng_(rng), home_(home), model_(model) {}
    // A few edits of any kind: files edited (same size or not), added, deleted, turned into
    // folders or links, folders turned into links, modes changed, the game folder deleted.
    // prefer: files edits are drawn from first. Returns what was done, one line each.
    std::vector<std::string> liveWith(const std::vector<std::string>& prefer);
    // Edits after an installation that putting it back must handle: files it wrote changed or
    // deleted, new files where nothing of it is, new files where an entry it moved out was.
    std::vector<std::string> liveAfter(const Folder& before, const packmodel::InstallResult& run);

    // The single edits, each in the model and for real.
    void writeFile(const std::string& rel, const std::string& bytes, unsigned mode);
    void editFile(const std::string& rel, const std::string& bytes);
    void remove(const std::string& rel);
    void makeDir(const std::string& rel);
    void makeLink(const std::string& rel, const std::string& target);
    void chmodFile(const std::string& rel, unsigned mode);
    // The player moves the entry out of the game folder (to outside) and links to it.
    void moveOutAndLink(const std::string& rel, const std::string& outside);

private:
    std::string real(const std::string& rel) const;
    std::vector<std::string> files() const;
    Rng& rng_;
    const Home& home_;
    Folder& model_;
    int moved_ = 0;
};

}  // namespace packlife
