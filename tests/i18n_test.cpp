#include <gtest/gtest.h>

#include "i18n/main.h"
#include "platform/error.h"
#include "support/scratch.h"

using testsupport::ScopedEnv;

TEST(LanguageDetection, FollowsLcAllThenLang) {
    struct Case {
        const char* lcAll;  // null: unset
        const char* lang;
        i18n::language want;
    } cases[] = {
        {nullptr, "de_DE.UTF-8", i18n::de},
        {nullptr, "de_AT", i18n::de},
        {nullptr, "de-CH", i18n::de},
        {nullptr, "de", i18n::de},
        {nullptr, "de.UTF-8", i18n::de},
        {nullptr, "de_DE@euro", i18n::de},
        {nullptr, "de@euro", i18n::en},  // the code is longer than two bytes
        {nullptr, "DE_de", i18n::en},    // only lower case counts
        {nullptr, "en_GB.UTF-8", i18n::en},
        {nullptr, "fr_FR.UTF-8", i18n::en},
        {nullptr, "C", i18n::en},
        {nullptr, "C.UTF-8", i18n::en},
        {nullptr, "POSIX", i18n::en},
        {"C", "de_DE.UTF-8", i18n::en},  // a non-empty LC_ALL wins
        {"de_DE.UTF-8", "en_US.UTF-8", i18n::de},
        {"", "de_DE.UTF-8", i18n::de},  // set but empty counts as unset
        {nullptr, "", i18n::en},
        {nullptr, nullptr, i18n::en},
    };
    for (const Case& c : cases) {
        ScopedEnv lcAll("LC_ALL", c.lcAll);
        ScopedEnv lang("LANG", c.lang);
        i18n::init();
        EXPECT_EQ(i18n::lang, c.want)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
    i18n::lang = i18n::en;
}

namespace {
size_t placeholders(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find("%v", at)) != std::string::npos; at += 2) ++n;
    return n;
}
}  // namespace

// Every id has a text in each language, with the same number of placeholders (they are filled
// in order), and no dictionary holds a text for an id that does not exist.
TEST(Localise, GivesEveryTextInBothLanguagesWithTheSamePlaceholders) {
    i18n::init();
    const i18n::dict& english = i18n::languages.at(i18n::en);
    const i18n::dict& german = i18n::languages.at(i18n::de);
    for (i18n::text id = 0; id < i18n::textCount; ++id) {
        SCOPED_TRACE("id " + std::to_string(id));
        ASSERT_EQ(english.count(id), 1u);
        ASSERT_EQ(german.count(id), 1u);
        EXPECT_FALSE(english.at(id).empty());
        EXPECT_FALSE(german.at(id).empty());
        EXPECT_EQ(placeholders(german.at(id)), placeholders(english.at(id)))
            << english.at(id) << " | " << german.at(id);
    }
    EXPECT_EQ(english.size(), static_cast<size_t>(i18n::textCount));
    EXPECT_EQ(german.size(), static_cast<size_t>(i18n::textCount));
    // A few texts as the player reads them.
    i18n::lang = i18n::de;
    EXPECT_EQ(i18n::Localise(i18n::Exit), "Schließen");
    EXPECT_EQ(i18n::Localise(i18n::ReportAndExit), "Fehler melden und schließen");
    EXPECT_EQ(i18n::Localise(i18n::Unchanged), "Dein Minecraft-Ordner wurde nicht verändert");
    i18n::lang = i18n::en;
    EXPECT_EQ(i18n::Localise(i18n::Intro), "Continuing will delete parts of your minecraft folder");
    EXPECT_EQ(i18n::Localise(i18n::Unchanged), "Your game folder was left as it was");
}

TEST(Localise, FallsBackToEnglishAndFailsForUnknownIds) {
    i18n::init();
    i18n::lang = i18n::de;
    i18n::languages[i18n::de].erase(i18n::Done);
    EXPECT_EQ(i18n::Localise(i18n::Done), "Done");
    i18n::lang = 7;  // a language without a dictionary
    EXPECT_EQ(i18n::Localise(i18n::By), "by");
    try {
        i18n::Localise(i18n::textCount);
        FAIL() << "no failure for an id past the last";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.what(), "no translation with id: " + std::to_string(i18n::textCount));
    }
    i18n::init();
    i18n::lang = i18n::en;
}

TEST(Localise, RetryTextIsAFormatInBothLanguages) {
    i18n::init();
    struct Case {
        i18n::language lang;
        std::string want;
    } cases[] = {
        {i18n::en, "(retry 2 of 4 in 4 s)"},
        {i18n::de, "(erneuter Versuch 2 von 4 in 4 s)"},
    };
    for (const Case& c : cases) {
        i18n::lang = c.lang;
        EXPECT_EQ(i18n::Fill(i18n::Localise(i18n::RetryIn), {"2", "4", "4"}), c.want);
    }
    i18n::lang = i18n::en;
    EXPECT_EQ(i18n::Fill("%v of %v", {"1"}), "1 of %v");  // a placeholder beyond the values stays
    EXPECT_EQ(i18n::Fill("100%", {"1"}), "100%");
    EXPECT_EQ(i18n::Fill("%v", {"%v"}), "%v");  // values are not read as formats
}
