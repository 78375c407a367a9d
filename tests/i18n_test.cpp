/*
 * Checks how the interface language is chosen from the environment, how texts are looked up by id,
 * and how values are filled into them. The tests share the global i18n::lang and i18n::languages:
 * init sets lang from LC_ALL and LANG, and Localise then reads both. A test that wants a certain
 * language therefore assigns lang after init, and sets it back to English at its end.
 */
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
        // Both variables must be in place before this call, since it is what turns them into lang.
        i18n::init();
        EXPECT_EQ(i18n::lang, c.want)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
    i18n::lang = i18n::en;
}

TEST(Localise, GivesEveryTextInBothLanguages) {
    i18n::init();
    // Using at() makes a missing language throw, where operator[] would add an empty dictionary. A
    // new text changes this count, and may give a meaning to id 61, which a later test needs to be
    // unknown.
    ASSERT_EQ(i18n::languages.at(i18n::en).size(), 61u);
    ASSERT_EQ(i18n::languages.at(i18n::de).size(), 61u);
    i18n::lang = i18n::de;
    EXPECT_EQ(i18n::Localise(i18n::Exit), "Schließen");
    EXPECT_EQ(i18n::Localise(i18n::ReportAndExit), "Fehler melden und schließen");
    i18n::lang = i18n::en;
    EXPECT_EQ(i18n::Localise(i18n::Exit), "Exit");
    EXPECT_EQ(i18n::Localise(i18n::Intro), "Continuing will delete parts of your minecraft folder");
    EXPECT_EQ(i18n::Localise(i18n::Unchanged), "Your game folder was left as it was");
    i18n::lang = i18n::de;
    EXPECT_EQ(i18n::Localise(i18n::Unchanged), "Dein Minecraft-Ordner wurde nicht verändert");
    EXPECT_EQ(i18n::Localise(i18n::AlreadyRunning), "Der Installer läuft bereits.");
    i18n::lang = i18n::en;
    EXPECT_EQ(i18n::Localise(i18n::AlreadyRunning), "The installer is already running.");
}

TEST(Localise, FallsBackToEnglishAndFailsForUnknownIds) {
    i18n::init();
    i18n::lang = i18n::de;
    // This edits the shared German table itself, so the lookup below finds no German entry and
    // must take the English one.
    i18n::languages[i18n::de].erase(i18n::Done);
    EXPECT_EQ(i18n::Localise(i18n::Done), "Done");
    i18n::lang = 7;  // a language without a dictionary
    EXPECT_EQ(i18n::Localise(i18n::By), "by");
    // Caught by hand because the message must name the id, which EXPECT_THROW would not check.
    try {
        i18n::Localise(61);
        FAIL() << "no failure for id 61";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "no translation with id: 61");
    }
    i18n::init();
    // Comes after init, which would otherwise leave the language of the machine's environment.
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
        // Values go in by position, so both translations must name attempt, total and seconds in
        // that order.
        EXPECT_EQ(i18n::Fill(i18n::Localise(i18n::RetryIn), {"2", "4", "4"}), c.want);
    }
    i18n::lang = i18n::en;
    EXPECT_EQ(i18n::Fill("%v of %v", {"1"}), "1 of %v");  // a placeholder beyond the values stays
    // A percent sign without a v is plain text, and the unused value is dropped.
    EXPECT_EQ(i18n::Fill("100%", {"1"}), "100%");
    EXPECT_EQ(i18n::Fill("%v", {"%v"}), "%v");  // values are not read as formats
}
