// Reading a mod's own description of itself from its jar.

#include "mod_metadata.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "jar_file.h"
#include "platform/error.h"

namespace pack {
namespace {

using json = nlohmann::json;

// Metadata files are a few kilobytes; a bound keeps a hostile jar from filling memory.
constexpr size_t metadataLimit = size_t{1} << 20;

// Text of nothing but white space becomes empty, so the callers' tests for an empty field also
// catch blank ones.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Encodes one code point in one to four bytes: the first byte's high bits tell the length, and
// each later byte carries six bits. U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3,
// and 0xE9 & 0x3F is 0x29, giving 0xA9.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The few TOML forms mods.toml uses for what credits need: key = "basic", 'literal', """multi"""
// or '''multi''' strings, [tables] and [[arrays of tables]]. Other values (numbers, booleans,
// arrays, inline tables) are skipped; a string it cannot read raises platform::Error.
class TomlStrings {
public:
    // The whole text is parsed here, so lookups cannot fail later. Only a reference to the text is
    // kept, so it must outlive the object.
    explicit TomlStrings(const std::string& text) : t_(text) { read(); }

    // The key in the first [[mods]] table, else at the top level (some mods put authors there).
    std::string mod(const std::string& key) const {
        // Presence decides, not content: a key set to an empty string in the mods table still
        // hides the one at the top level.
        if (auto it = firstMod_.find(key); it != firstMod_.end()) return it->second;
        if (auto it = top_.find(key); it != top_.end()) return it->second;
        return "";
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        size_t line = 1;
        // The line number is worked out only on failure, by counting the newlines before the
        // cursor. The quoted-string readers therefore fail with the cursor still on the faulty
        // line.
        for (size_t i = 0; i < i_ && i < t_.size(); ++i) line += t_[i] == '\n';
        throw platform::Error("line " + std::to_string(line) + ": " + why);
    }
    // The cursor may stand at the very end, where the comparison simply fails; beyond the end
    // compare would throw, so no step may move it past t_.size().
    bool at(const char* s) const { return t_.compare(i_, std::char_traits<char>::length(s), s) == 0; }
    void skipLine() {
        size_t nl = t_.find('\n', i_);
        i_ = nl == std::string::npos ? t_.size() : nl + 1;
    }
    void skipBlanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }

    // Each pass starts at the beginning of a line and ends at the next one or at the end of the
    // text. The current table decides where a string is stored; values in other tables are still
    // read, because that is how the cursor gets past them when they span lines.
    void read() {
        enum { Top, FirstMod, Other } where = Top;
        int modsTables = 0;
        while (i_ < t_.size()) {
            skipBlanks();
            if (i_ >= t_.size()) break;
            char c = t_[i_];
            // The carriage return is tested too, so blank lines in a file with CRLF line ends are
            // not taken for keys.
            if (c == '\n' || c == '\r' || c == '#') {
                skipLine();
                continue;
            }
            if (c == '[') {
                size_t end = t_.find('\n', i_);
                std::string header =
                    trim(t_.substr(i_, end == std::string::npos ? std::string::npos : end - i_));
                // A comment may follow the header: "[[mods]] #mandatory" is cut to "[[mods]]"
                // before it is compared.
                if (size_t hash = header.find('#'); hash != std::string::npos)
                    header = trim(header.substr(0, hash));
                where = Other;
                // Only the first [[mods]] counts. A second one, or a table such as
                // [[dependencies.x]], leaves the state at Other, so a version given for a
                // dependency is not mistaken for the mod's own.
                if (header == "[[mods]]" && ++modsTables == 1) where = FirstMod;
                skipLine();
                continue;
            }
            size_t eq = t_.find('=', i_);
            size_t nl = t_.find('\n', i_);
            // An equals sign found beyond the next newline belongs to a later line, so this line
            // has no value and is rejected.
            if (eq == std::string::npos || (nl != std::string::npos && nl < eq)) fail("expected key = value");
            std::string key = trim(t_.substr(i_, eq - i_));
            // A quoted key is stored without its quotes, so "version" and version are found by the
            // same lookup.
            if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
                key = key.substr(1, key.size() - 2);
            i_ = eq + 1;
            skipBlanks();
            std::optional<std::string> value = readValue();
            // emplace does not overwrite, so the first of two equal keys in the same table wins.
            if (value && where != Other) (where == Top ? top_ : firstMod_).emplace(key, *value);
            if (!value)
                skipValue();
            else
                skipLine();  // a comment after the value
        }
    }

    // A string value, or nothing (the cursor unmoved) for any other kind.
    std::optional<std::string> readValue() {
        // The triple quotes must be tested before the single ones: ''' also starts with ', and
        // would otherwise be read as an empty string with a stray quote after it.
        if (at("'''")) return multiLine("'''", false);
        if (at("\"\"\"")) return multiLine("\"\"\"", true);
        if (at("'")) {
            // Literal strings know no escapes, so the first quote ends them. If a newline comes
            // first, the string was never closed on its line.
            size_t end = t_.find_first_of("'\n", i_ + 1);
            if (end == std::string::npos || t_[end] != '\'') fail("a string without its closing '");
            std::string s = t_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            return s;
        }
        if (at("\"")) {
            ++i_;
            std::string s;
            while (true) {
                if (i_ >= t_.size() || t_[i_] == '\n') fail("a string without its closing \"");
                char c = t_[i_++];
                // The cursor already stands past the closing quote here, as it does after the
                // other string forms.
                if (c == '"') return s;
                if (c == '\\')
                    escape(s);
                else
                    s += c;
            }
        }
        return std::nullopt;
    }

    std::string multiLine(const char* quotes, bool escapes) {
        i_ += 3;
        if (at("\r\n"))
            i_ += 2;  // a newline right after the opening quotes is not part of it
        else if (at("\n"))
            ++i_;
        std::string s;
        while (true) {
            if (i_ >= t_.size()) fail(std::string("a string without its closing ") + quotes);
            if (at(quotes)) {
                i_ += 3;
                return s;
            }
            char c = t_[i_++];
            // Only the """ form has escapes; in ''' text a backslash is an ordinary character.
            if (escapes && c == '\\') {
                // A backslash at a line's end, then a newline and three spaces before "b", adds
                // nothing itself: "a \" followed by "   b" gives "a b".
                if (i_ < t_.size() && (t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == ' ')) {
                    // A line-ending backslash joins the lines, dropping the white space between.
                    while (i_ < t_.size() &&
                           (t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == ' ' || t_[i_] == '\t'))
                        ++i_;
                    continue;
                }
                escape(s);
            } else {
                s += c;
            }
        }
    }

    // Called with the cursor just past the backslash; leaves it past the whole escape and appends
    // the result to s.
    void escape(std::string& s) {
        if (i_ >= t_.size()) fail("a string without its closing quote");
        char e = t_[i_++];
        switch (e) {
            case 'n':
                s += '\n';
                return;
            case 't':
                s += '\t';
                return;
            case 'r':
                s += '\r';
                return;
            case 'b':
                s += '\b';
                return;
            case 'f':
                s += '\f';
                return;
            case '"':
                s += '"';
                return;
            case '\\':
                s += '\\';
                return;
            case 'u':
            case 'U': {
                size_t digits = e == 'u' ? 4 : 8;
                if (i_ + digits > t_.size()) fail("a short \\u escape");
                std::string hex = t_.substr(i_, digits);
                // The digits are checked first because stoul alone would also take leading blanks,
                // a sign or a 0x prefix, and would stop quietly at the first bad character.
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    fail("a bad \\u escape");
                appendUtf8(s, std::stoul(hex, nullptr, 16));
                i_ += digits;
                return;
            }
            default:
                fail(std::string("an unknown escape \\") + e);
        }
    }

    // Numbers, booleans, dates, arrays and inline tables: up to the end of the line, or of the
    // brackets when they span lines (strings inside them are stepped over whole).
    void skipValue() {
        // Counts open brackets, so a newline inside them does not end the value: in "[1,",
        // newline, "2]" the first newline is passed at depth 1 and the one after "]" ends the
        // skipping at depth 0.
        int depth = 0;
        while (i_ < t_.size()) {
            char c = t_[i_];
            if (c == '"' || c == '\'') {
                // Read only to move the cursor: a bracket or # inside a string must not count as
                // structure. The text itself is dropped.
                readValue();
                continue;
            }
            if (c == '#') {
                // This also consumes the newline, so at depth 0 the value has to end here; the
                // test at the bottom of the loop would only see the next line's newline and lose a
                // key.
                skipLine();
                if (depth == 0) return;
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            ++i_;
            if (c == '\n' && depth <= 0) return;
        }
    }

    const std::string& t_;
    size_t i_ = 0;
    // Keys before the first table header, and keys of the first [[mods]] table; the rest are not
    // kept.
    std::map<std::string, std::string> top_, firstMod_;
};

// A value of another type, such as a number for a version, counts as missing and does not raise an
// error.
std::string stringIn(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? trim(it->get<std::string>()) : "";
}

// Authors as mods list them: one string, a list of strings, or a list of {"name": ...}.
std::string authorsIn(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) return "";
    if (it->is_string()) return trim(it->get<std::string>());
    std::string out;
    auto add = [&out](const std::string& name) {
        // Entries without a usable name are passed over, so they leave no stray comma: ["A",
        // {"name": "B"}, ""] gives "A, B".
        if (name.empty()) return;
        out += (out.empty() ? "" : ", ") + name;
    };
    if (it->is_array()) {
        for (const json& a : *it) {
            if (a.is_string())
                add(trim(a.get<std::string>()));
            else if (a.is_object())
                add(stringIn(a, "name"));
        }
    } else if (it->is_object()) {  // Quilt's contributors: name -> role
        // This JSON type keeps its objects sorted by key, so contributors come out in name order
        // and not in the order of the file.
        for (auto& [name, role] : it->items()) add(trim(name));
    }
    return out;
}

json parseJson(const std::string& text) {
    // Mods' JSON is often hand-written: comments are forgiven.
    json doc = json::parse(text, nullptr, false, true);
    // Parsing runs with exceptions off and marks a bad text as discarded; it is turned into an
    // error here, and readModMetadata puts the entry's name in front.
    if (doc.is_discarded()) throw platform::Error("not valid JSON");
    return doc;
}

// The values go in the field order of ModMetadata. The last two, from and warning, stay empty
// here, and readModMetadata fills them in.
ModMetadata fromModsToml(const std::string& text) {
    TomlStrings toml(text);
    return {toml.mod("modId"),
            trim(toml.mod("displayName")),
            trim(toml.mod("version")),
            trim(toml.mod("authors")),
            trim(toml.mod("displayURL")),
            "",
            ""};
}

// Accepts both shapes of the file, a bare list of mods or an object that holds the list, and
// describes only the first mod.
ModMetadata fromMcmodInfo(const std::string& text) {
    json doc = parseJson(text);
    const json* list = &doc;
    if (doc.is_object()) {
        // An object with neither key leaves the pointer on the object itself, which the next test
        // rejects because it is not an array. The pointer reaches into doc, so doc must stay alive
        // while it is used.
        for (const char* key : {"modList", "modlist"})
            if (auto it = doc.find(key); it != doc.end()) list = &*it;
    }
    if (!list->is_array() || list->empty() || !(*list)[0].is_object()) throw platform::Error("lists no mod");
    const json& m = (*list)[0];
    std::string author = authorsIn(m, "authorList");
    if (author.empty()) author = authorsIn(m, "authors");
    return {stringIn(m, "modid"),
            stringIn(m, "name"),
            stringIn(m, "version"),
            author,
            stringIn(m, "url"),
            "",
            ""};
}

std::string homepage(const json& in) {
    auto contact = in.find("contact");
    return contact != in.end() && contact->is_object() ? stringIn(*contact, "homepage") : "";
}

ModMetadata fromFabric(const std::string& text) {
    json doc = parseJson(text);
    if (!doc.is_object()) throw platform::Error("not a JSON object");
    return {stringIn(doc, "id"),
            stringIn(doc, "name"),
            stringIn(doc, "version"),
            authorsIn(doc, "authors"),
            homepage(doc),
            "",
            ""};
}

ModMetadata fromQuilt(const std::string& text) {
    json doc = parseJson(text);
    // A document that is not an object gets the end iterator; the test below checks for that
    // before it dereferences loader.
    auto loader = doc.is_object() ? doc.find("quilt_loader") : doc.end();
    if (!doc.is_object() || loader == doc.end() || !loader->is_object())
        throw platform::Error("no quilt_loader object");
    // Id and version stand directly in the loader object, the rest in its optional metadata
    // object, so a file without that still gives a usable result.
    ModMetadata m{stringIn(*loader, "id"), "", stringIn(*loader, "version"), "", "", "", ""};
    if (auto meta = loader->find("metadata"); meta != loader->end() && meta->is_object()) {
        m.name = stringIn(*meta, "name");
        m.author = authorsIn(*meta, "contributors");
        // Used only when contributors yields no name.
        if (m.author.empty()) m.author = authorsIn(*meta, "authors");
        m.website = homepage(*meta);
    }
    return m;
}

// The manifest's main section value of a header, with its continuation lines.
std::string manifestValue(const std::string& manifest, const std::string& header) {
    // Long manifest values are wrapped, each further line starting with one space.
    // "Implementation-Version: 1.2" followed by " .3" gives "1.2.3": one space is dropped and the
    // rest appended as it stands.
    std::string value;
    bool in = false;
    size_t pos = 0;
    while (pos < manifest.size()) {
        size_t nl = manifest.find('\n', pos);
        std::string line = manifest.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? manifest.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;  // the end of the main section
        if (in && line[0] == ' ') {
            value += line.substr(1);
            continue;
        }
        // The first line that is not a continuation ends the value, so the rest of the manifest
        // need not be looked at.
        if (in) break;
        // The colon is part of the match, so a longer header that merely starts with the same
        // words does not count.
        if (line.starts_with(header + ":")) {
            in = true;
            value = trim(line.substr(header.size() + 1));
        }
    }
    return value;
}

// "${file.jarVersion}" is Forge's stand-in for the version the build wrote into the manifest.
void resolveJarVersion(ModMetadata& m, JarFile& jar) {
    const std::string placeholder = "${file.jarVersion}";
    // These point into m, so the replacements below change the caller's object directly.
    std::string* fields[] = {&m.name, &m.version, &m.author, &m.website};
    bool needed = false;
    for (std::string* f : fields) needed = needed || f->find(placeholder) != std::string::npos;
    // Most of the work is avoided when no field holds the placeholder: the manifest is then not
    // read at all.
    if (!needed) return;
    std::string version;
    try {
        // A manifest that is missing, unreadable or without the header leaves version empty; that
        // must not cost the mod its other fields.
        if (std::optional<std::string> manifest = jar.read("META-INF/MANIFEST.MF", metadataLimit))
            version = manifestValue(*manifest, "Implementation-Version");
    } catch (const std::exception&) {
    }
    for (std::string* f : fields) {
        if (f->find(placeholder) == std::string::npos) continue;
        // The whole field is emptied, along with text around the placeholder:
        // "1.20-${file.jarVersion}" does not become "1.20-".
        if (version.empty()) {
            // An unresolved stand-in is no version: left empty, for the author to fill in.
            *f = "";
            continue;
        }
        // Repeats until none is left. With version 3.4 the field "1.20-${file.jarVersion}" becomes
        // "1.20-3.4".
        for (size_t at; (at = f->find(placeholder)) != std::string::npos;)
            f->replace(at, placeholder.size(), version);
    }
}

}  // namespace

// The first entry the jar holds decides. If that one cannot be parsed, its exception leaves the
// loop and the later entries are not tried.
ModMetadata readModMetadata(const std::string& jarPath) {
    struct Form {
        const char* entry;
        ModMetadata (*read)(const std::string&);
    } forms[] = {{"META-INF/mods.toml", fromModsToml},
                 {"META-INF/neoforge.mods.toml", fromModsToml},
                 {"mcmod.info", fromMcmodInfo},
                 {"fabric.mod.json", fromFabric},
                 {"quilt.mod.json", fromQuilt}};
    // Declared outside the try block so the handler can tell which entry was being read. It is
    // still empty when opening the jar itself failed.
    const char* reading = "";
    try {
        JarFile jar(jarPath);
        for (const Form& form : forms) {
            reading = form.entry;
            std::optional<std::string> text = jar.read(form.entry, metadataLimit);
            if (!text) continue;
            ModMetadata m = form.read(*text);
            m.from = form.entry;
            resolveJarVersion(m, jar);
            return m;
        }
        // A jar with none of the entries is no fault: the result is empty and has no warning, so
        // creditsFromFile adds no note.
        return {};
    } catch (const std::exception& e) {
        ModMetadata m;
        m.from = reading;
        // Gives for example "mcmod.info: not valid JSON", or just the reason when no entry had
        // been reached.
        m.warning = *reading ? std::string(reading) + ": " + e.what() : e.what();
        return m;
    }
}

}  // namespace pack
