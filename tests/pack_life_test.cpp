// Random lives of a pack against the model: a lived-in game folder, an installation, the player's
// edits, an update, putting it back; after every step the game folder, the backup and everything
// around them must be what the model says. PACK_LIFE_SEEDS=N lives N random seeds more (for a longer
// session), PACK_LIFE_SEED=S only seed S (a failure names its seed).
#include "support/pack_life.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "engine/install.h"
#include "engine/restore.h"
#include "i18n/main.h"
#include "support/pack_model.h"
#include "support/scratch.h"

using packlife::Entries;
using packlife::Folder;
using packlife::Pack;

namespace {

constexpr unsigned testUmask = 022;

// The seeds every run goes through: 1 to 50, and seeds that found a fault of their own kind.
std::vector<uint64_t> fixedSeeds() {
    std::vector<uint64_t> seeds;
    // Under the sanitizers, which look for memory faults rather than wrong folders, a quarter of
    // the plain seeds: the same paths through the code, in a quarter of the time.
#if defined(__SANITIZE_ADDRESS__)
    const uint64_t every = 4;
#else
    const uint64_t every = 1;
#endif
    for (uint64_t s = 1; s <= 50; s += every) seeds.push_back(s);
    // Seeds that once found a fault, kept for good.
    for (uint64_t s : {59, 70, 84, 96, 119, 146, 173, 190, 209, 219, 433, 838}) seeds.push_back(s);
    return seeds;
}

std::string joinLines(const std::vector<std::string>& lines, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
    return out;
}

void prefixAll(std::vector<std::string>& into, const std::string& prefix,
               const std::vector<std::string>& lines) {
    for (const std::string& line : lines) into.push_back(prefix + line);
}

// One seed's life. live() gives "" when every step was as the model says, else what a developer
// needs to see it again.
class Life {
public:
    explicit Life(uint64_t seed) : seed_(seed), rng_(seed), home_(scratch_.path() + "/home") {
        packlife::writeOutside(home_);
    }

    std::string live() {
        Pack v1 = packlife::randomPack(rng_, "v1");
        model_ = packlife::livedIn(rng_, v1, home_);
        packlife::writeFolder(home_.game, model_);
        packlife::Player player(rng_, home_, model_);

        if (!install("install v1", v1, rng_.chance(75))) return report_;
        if (rng_.chance(30) && !install("install v1 again", v1, rng_.chance(75))) return report_;
        std::vector<std::string> prefer;
        for (const auto& [rel, bytes] : last_.written) prefer.push_back(rel);
        note("player: " + joinLines(player.liveWith(prefer), "; "));

        Pack v2 = packlife::nextPack(rng_, v1, "v2");
        bool backup = rng_.chance(75);
        if (!install("install v2", v2, backup)) return report_;
        if (last_.fails) {
            player.remove(last_.obstacle);
            note("player: removed " + last_.obstacle);
            if (!install("install v2 again", v2, backup)) return report_;
            if (last_.fails) return report_;
        }

        note("player: " + joinLines(player.liveAfter(lastBefore_, last_), "; "));
        restore();
        return report_;
    }

private:
    void note(const std::string& line) { history_.push_back(line); }

    // The next step's backup folder gets a name of its own even within the same second.
    void nextClock() { ::setenv("TZ", ("PLT-" + std::to_string(steps_++)).c_str(), 1); }

    void fail(const std::string& step, const std::vector<std::string>& problems, const Pack* pack) {
        std::string s = "seed " + std::to_string(seed_) + " (PACK_LIFE_SEED=" + std::to_string(seed_) +
                        " repeats it), step \"" + step + "\"\n";
        for (const std::string& line : history_) s += "  " + line + "\n";
        if (pack) s += "  pack: " + packlife::describe(*pack) + "\n";
        size_t shown = std::min<size_t>(problems.size(), 20);
        for (size_t i = 0; i < shown; ++i) s += "  ! " + problems[i] + "\n";
        if (shown < problems.size())
            s += "  ! ... and " + std::to_string(problems.size() - shown) + " more\n";
        report_ = s;
    }

    std::vector<std::string> newBackups(const std::vector<std::string>& before) const {
        std::vector<std::string> out;
        for (const std::string& b : home_.backups())
            if (std::find(before.begin(), before.end(), b) == before.end()) out.push_back(b);
        return out;
    }

    // The backup folder made against the model's: exactly its entries; with nothing to hold,
    // none, or an empty one when the run changed something.
    void checkBackup(const std::vector<std::string>& made, const Entries& expected, bool changes,
                     std::vector<std::string>& problems) {
        if (made.size() > 1) problems.push_back("more than one backup folder made: " + joinLines(made, ", "));
        if (made.empty()) {
            if (!expected.empty()) {
                std::vector<std::string> lost;
                for (const auto& [rel, node] : expected) lost.push_back(rel);
                problems.push_back("no backup folder; the model's holds " + joinLines(lost, ", "));
            }
            return;
        }
        Folder held = packlife::readFolder(made[0]);
        if (expected.empty() && !changes)
            problems.push_back("a run that changed nothing made a backup folder");
        if (expected.empty() && held.entries.empty()) return;
        prefixAll(problems, "backup ", packlife::differences(expected, held.entries));
    }

    bool install(const std::string& step, const Pack& pack, bool backup) {
        const std::string name = step + (backup ? " (backup)" : " (no backup)");
        const Folder before = model_;
        packmodel::InstallResult expect = packmodel::install(before, pack, backup, testUmask);
        const Entries outside = home_.outside();
        const std::vector<std::string> backupsBefore = home_.backups();
        nextClock();
        installer::InstallInputs in = packlife::inputsFor(home_, pack, backup);
        std::string error;
        try {
            installer::cleanAndPlace(in, [](const installer::Progress&) {});
        } catch (const std::exception& e) {
            error = std::string("failed: ") + e.what();
        }
        std::vector<std::string> problems;
        const Folder real = packlife::readFolder(home_.game);
        const std::vector<std::string> made = newBackups(backupsBefore);
        if (expect.fails) {
            if (error.empty())
                problems.push_back("the installation went through; the model has it fail on " +
                                   expect.obstacle);
            prefixAll(problems, "game ", packlife::differences(before, real));
            if (!made.empty()) problems.push_back("the failed installation left a backup folder " + made[0]);
        } else {
            if (!error.empty()) problems.push_back("the installation " + error);
            prefixAll(problems, "game ", packlife::differences(expect.after, real));
            if (error.empty()) checkBackup(made, expect.backup, expect.changes, problems);
        }
        prefixAll(problems, "outside ", packlife::differences(outside, home_.outside()));
        note(name + (expect.fails ? ": fails on " + expect.obstacle : ""));
        if (!problems.empty()) {
            fail(name, problems, &pack);
            return false;
        }
        model_ = expect.after;
        // A run that changed nothing leaves Restore as it was: it still puts back the last
        // installation that did change something.
        if (expect.fails || expect.changes) {
            lastBefore_ = before;
            last_ = expect;
            lastBackup_ = made.empty() || expect.fails ? "" : made[0];
        }
        return true;
    }

    void restore() {
        const Folder now = model_;
        const Entries outside = home_.outside();
        const std::vector<std::string> backupsBefore = home_.backups();
        std::vector<std::string> problems;
        const std::string restorable = installer::restorableBackup(home_.folders()).value_or("");
        if (restorable != lastBackup_)
            problems.push_back("restorableBackup names \"" + restorable +
                               "\", the last installation made \"" + lastBackup_ + "\"");
        nextClock();
        std::string error;
        try {
            installer::restoreLast(home_.folders());
        } catch (const std::exception& e) {
            error = std::string("failed: ") + e.what();
        }
        const Folder real = packlife::readFolder(home_.game);
        const std::vector<std::string> made = newBackups(backupsBefore);
        if (lastBackup_.empty()) {
            // Nothing to put back: it says so and changes nothing.
            if (error.empty())
                problems.push_back("putting back an installation without a backup went through");
            prefixAll(problems, "game ", packlife::differences(now, real));
            if (!made.empty()) problems.push_back("made a backup folder " + made[0]);
        } else {
            packmodel::RestoreResult expect = packmodel::restore(now, lastBefore_, last_);
            if (!error.empty()) problems.push_back("putting back " + error);
            prefixAll(problems, "game ", packlife::differences(expect.after, real));
            checkBackup(made, expect.backup, true, problems);
            for (const auto& [rel, node] : packlife::readFolder(lastBackup_).entries)
                if (node.kind != packmodel::Node::Kind::dir)
                    problems.push_back("left in the emptied backup: " + rel + " " + packlife::describe(node));
        }
        prefixAll(problems, "outside ", packlife::differences(outside, home_.outside()));
        note("put back");
        if (!problems.empty()) fail("put back", problems, nullptr);
    }

    uint64_t seed_;
    packlife::Rng rng_;
    testsupport::ScratchDir scratch_;
    packlife::Home home_;
    Folder model_;
    std::vector<std::string> history_;
    std::string report_;
    int steps_ = 0;
    Folder lastBefore_;
    packmodel::InstallResult last_;
    std::string lastBackup_;
};

std::vector<uint64_t> seedsToRun() {
    if (const char* one = std::getenv("PACK_LIFE_SEED"); one && *one)
        return {std::strtoull(one, nullptr, 10)};
    std::vector<uint64_t> seeds = fixedSeeds();
    if (const char* more = std::getenv("PACK_LIFE_SEEDS"); more && *more) {
        std::random_device device;
        for (unsigned long n = std::strtoul(more, nullptr, 10); n > 0; --n)
            seeds.push_back((static_cast<uint64_t>(device()) << 32) | device());
    }
    return seeds;
}

class PackLife : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::init();
        oldUmask = ::umask(testUmask);
    }
    void TearDown() override { ::umask(oldUmask); }
    mode_t oldUmask = 0;
    testsupport::ScopedEnv tz{"TZ", "UTC"};
};

}  // namespace

// The model's own rules, on cases small enough to read.
TEST(PackModel, CleansPlacesAndPutsBackByTheRules) {
    using packmodel::Node;
    Folder before;
    before.exists = true;
    before.entries = {{"mods", Node::dir()},
                      {"mods/old.jar", Node::file("old", 0600)},
                      {"mods/a.jar", Node::file("a 1", 0644)},
                      {"config", Node::dir()},
                      {"config/keep.cfg", Node::file("mine", 0640)},
                      {"config/x.cfg", Node::file("x 0", 0600)},
                      {"options.txt", Node::link("/elsewhere/options.txt")}};
    Pack pack;
    pack.remove = {"mods", "config/*"};
    pack.ignore = {"config/keep.cfg"};
    pack.items = {{"a.jar", "mods", false, "a 1", {}},
                  {"x.cfg", "config", false, "x 1", {}},
                  {"all.zip", ".", true, "", {{"config/x.cfg", "x 2"}, {"options.txt", "o"}, {"new/", ""}}}};
    packmodel::InstallResult r = packmodel::install(before, pack, true, 022);
    ASSERT_FALSE(r.fails);
    Entries after = {{"mods", Node::dir()},
                     {"mods/a.jar", Node::file("a 1", 0644)},  // already so: kept, mods taken entry by entry
                     {"config", Node::dir()},
                     {"config/keep.cfg", Node::file("mine", 0640)},
                     {"config/x.cfg", Node::file("x 2", 0644)},  // the last writer wins
                     {"options.txt", Node::file("o", 0644)},     // never written through the link
                     {"new", Node::dir()}};
    EXPECT_EQ(r.after.entries, after);
    Entries backup = {{"mods", Node::dir()},
                      {"mods/old.jar", Node::file("old", 0600)},
                      {"config", Node::dir()},
                      {"config/x.cfg", Node::file("x 0", 0600)},
                      {"options.txt", Node::link("/elsewhere/options.txt")}};
    EXPECT_EQ(r.backup, backup);
    // A file outside Remove that placement overwrites is backed up; its mode carries over.
    Folder outside = before;
    Pack other;
    other.items = {{"keep.cfg", "config", false, "theirs", {}}};
    packmodel::InstallResult o = packmodel::install(outside, other, true, 022);
    EXPECT_EQ(o.after.entries.at("config/keep.cfg"), Node::file("theirs", 0640));
    EXPECT_EQ(o.backup.at("config/keep.cfg"), Node::file("mine", 0640));
    // A folder where a file goes: the installation fails, nothing changes.
    Folder blocked = before;
    blocked.entries.erase("options.txt");
    blocked.entries["options.txt"] = Node::dir();
    packmodel::InstallResult b = packmodel::install(blocked, pack, true, 022);
    EXPECT_TRUE(b.fails);
    EXPECT_EQ(b.obstacle, "options.txt");
    EXPECT_EQ(b.after, blocked);
    // Putting it back gives the folder as before; a changed file goes into the new backup.
    Folder now = r.after;
    now.entries["config/x.cfg"].data = "x 3";
    packmodel::RestoreResult back = packmodel::restore(now, before, r);
    EXPECT_EQ(back.after, before);
    EXPECT_EQ(back.backup, (Entries{{"config", Node::dir()}, {"config/x.cfg", Node::file("x 3", 0644)}}));
    EXPECT_TRUE(packmodel::globMatch("[ms]*s/?.jar", "mods/a.jar"));
    EXPECT_FALSE(packmodel::globMatch("mods/*", "mods/sub/a.jar"));
    EXPECT_TRUE(packmodel::globMatch("config/[a-k]*.cfg", "config/keep.cfg"));
    EXPECT_FALSE(packmodel::globMatch("config/[^a-k]*.cfg", "config/keep.cfg"));
}

TEST_F(PackLife, EveryStepIsWhatTheModelSays) {
    std::vector<std::string> failed;
    for (uint64_t seed : seedsToRun()) {
        std::string report = Life(seed).live();
        if (!report.empty()) {
            ADD_FAILURE() << report;
            failed.push_back(std::to_string(seed));
        }
    }
    if (!failed.empty()) std::cerr << "seeds that failed: " << joinLines(failed, " ") << "\n";
}
