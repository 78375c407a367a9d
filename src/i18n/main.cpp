#include "i18n/main.h"

#include <algorithm>
#include <cstdlib>

#include "platform/error.h"

namespace i18n {

std::map<language, dict> languages;
language lang = en;

language detectLanguage(const std::string& lcAll, const std::string& langVar) {
    std::string locale = !lcAll.empty() ? lcAll : langVar;
    if (locale.empty()) return defaultLang;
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
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    lang = detectLanguage(env("LC_ALL"), env("LANG"));
}

std::string Localise(text id) {
    for (language l : {lang, defaultLang}) {
        auto d = languages.find(l);
        if (d == languages.end()) continue;
        auto t = d->second.find(id);
        if (t != d->second.end()) return t->second;
    }
    throw platform::Error("no translation with id: " + std::to_string(id));
}

}  // namespace i18n
