/*
 * Picks the player's language from the locale and serves the texts in it. init() has to run before
 * Localise: until then the dictionaries are empty and a lookup throws. Localise finds the text,
 * and Fill then puts the values in.
 */
#include "i18n/main.h"

#include <algorithm>
#include <cstdlib>

#include "platform/env.h"
#include "platform/error.h"

namespace i18n {

std::map<language, dict> languages;
language lang = en;

language detectLanguage(const std::string& lcAll, const std::string& langVar) {
    std::string locale = !lcAll.empty() ? lcAll : langVar;
    if (locale.empty()) return defaultLang;
    // "de_DE.UTF-8" becomes "de_DE" here and "de" two lines on; "C" has one letter and takes the
    // default.
    std::string code = locale.substr(0, locale.find('.'));
    std::replace(code.begin(), code.end(), '-', '_');
    code = code.substr(0, code.find('_'));
    if (code.size() != 2) return defaultLang;
    if (code == "de") return de;
    return en;
}

void init() {
    languages.clear();
    languages[de] = germanDict();
    languages[en] = englishDict();
    lang = detectLanguage(platform::getEnv("LC_ALL"), platform::getEnv("LANG"));
}

std::string languageTag(language l) { return l == de ? "de" : "en"; }

std::string Localise(text id) {
    for (language l : {lang, defaultLang}) {
        auto d = languages.find(l);
        if (d == languages.end()) continue;
        auto t = d->second.find(id);
        if (t != d->second.end()) return t->second;
    }
    throw platform::Error("no translation with id: " + std::to_string(id));
}

std::string Fill(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0, at = 0;
    // Only format is searched, never the values, so a "%v" inside a value stays as text; values
    // left over are ignored.
    for (size_t found; (found = format.find("%v", at)) != std::string::npos && next < values.size();) {
        out.append(format, at, found - at);
        out += values[next++];
        at = found + 2;
    }
    out.append(format, at, std::string::npos);
    return out;
}

}  // namespace i18n
