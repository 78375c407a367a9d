#include "engine/resources.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/signature.h"
#include "platform/cancel.h"
#include "platform/http.h"
#include "platform/http_status.h"
#include "platform/path.h"
#include "platform/run_log.h"

namespace installer {

const std::string resourceDescriptionURL = PEMBEROAK_RESOURCE_DESCRIPTION_URL;

namespace {

using json = nlohmann::json;

// Where a JSON value is decoded into; monostate for a value that is skipped.
using Target = std::variant<std::monostate, long long*, bool*, std::string*, description*, resource*,
                            std::optional<credits>*, std::vector<resource>*, std::vector<std::string>*>;

// A field of a record, as a pointer to its member; one alternative for each kind of field.
template <class Record>
using Member = std::variant<long long Record::*, bool Record::*, std::string Record::*, resource Record::*,
                            std::optional<credits> Record::*, std::vector<resource> Record::*,
                            std::vector<std::string> Record::*>;

template <class Record>
struct Field {
    const char* key;
    Member<Record> member;
};

// The records' fields under their JSON keys: a new field is one line here.
const Field<description> descriptionFields[] = {
    {"version", &description::Version}, {"resources", &description::Resources},
    {"forge", &description::Forge},     {"java", &description::Java},
    {"remove", &description::Remove},   {"ignore", &description::Ignore},
};
const Field<resource> resourceFields[] = {
    {"url", &resource::URL},       {"name", &resource::Name},   {"checksum", &resource::Checksum},
    {"target", &resource::Target}, {"unzip", &resource::UnZip}, {"credits", &resource::Credits},
};
const Field<credits> creditsFields[] = {
    {"name", &credits::Name},
    {"version", &credits::Version},
    {"author", &credits::Author},
    {"website", &credits::Website},
};

// How a mismatch names the type it expected.
const char* typeName(std::monostate) { return ""; }
const char* typeName(long long*) { return "int"; }
const char* typeName(bool*) { return "bool"; }
const char* typeName(std::string*) { return "string"; }
const char* typeName(description*) { return "description"; }
const char* typeName(resource*) { return "resource"; }
const char* typeName(std::optional<credits>*) { return "credits"; }
const char* typeName(std::vector<resource>*) { return "array of resource"; }
const char* typeName(std::vector<std::string>*) { return "array of string"; }
const char* typeName(const Target& t) {
    return std::visit([](auto p) { return typeName(p); }, t);
}

// Where the next JSON value goes, and how a mismatch there is named.
struct Slot {
    Target target;
    std::string record;  // the record holding the field; empty for the document itself
    std::string path;    // dotted key path of the field
};

// Key comparison ignoring letter case, as the field lookup's second try. Besides ASCII, the two
// characters whose case folding reaches an ASCII letter (long s and the Kelvin sign) count too.
std::string foldKey(std::string_view key) {
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (key.substr(i, 2) == "\xC5\xBF") {
            out += 's';
            ++i;
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
        } else {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return out;
}

// The field of record that key names, exact match first, then one that ignores letter case;
// monostate when the key names no field. name: the field's own key.
template <class Record, size_t N>
Target bindField(Record& record, const Field<Record> (&fields)[N], const std::string& key,
                 const char** name) {
    const Field<Record>* found = nullptr;
    for (const Field<Record>& f : fields)
        if (!found && key == f.key) found = &f;
    if (!found) {
        std::string folded = foldKey(key);
        for (const Field<Record>& f : fields)
            if (!found && folded == f.key) found = &f;
    }
    if (!found) return std::monostate{};
    *name = found->key;
    return std::visit([&](auto member) -> Target { return &(record.*member); }, found->member);
}

// The field that key names inside the record that object decodes into.
Target bindField(const Target& object, const std::string& key, const char** name) {
    if (auto* d = std::get_if<description*>(&object)) return bindField(**d, descriptionFields, key, name);
    if (auto* r = std::get_if<resource*>(&object)) return bindField(**r, resourceFields, key, name);
    if (auto* c = std::get_if<std::optional<credits>*>(&object))
        return bindField(***c, creditsFields, key, name);
    return std::monostate{};
}

// The byte as the syntax messages quote it: 'x', '\'', '"', '\n', '\x01', and bytes from 0x80 as
// the Latin-1 character of that number.
std::string quoteByte(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string inner;
    switch (c) {
        case '\a':
            inner = "\\a";
            break;
        case '\b':
            inner = "\\b";
            break;
        case '\f':
            inner = "\\f";
            break;
        case '\n':
            inner = "\\n";
            break;
        case '\r':
            inner = "\\r";
            break;
        case '\t':
            inner = "\\t";
            break;
        case '\v':
            inner = "\\v";
            break;
        case '\\':
            inner = "\\\\";
            break;
        default: {
            char buf[8];
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                inner = buf;
            } else if (c < 0x80) {
                inner = std::string(1, static_cast<char>(c));
            } else if (c < 0xA0 || c == 0xA0 || c == 0xAD) {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                inner = buf;
            } else {
                inner += static_cast<char>(0xC0 | (c >> 6));
                inner += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    return "'" + inner + "'";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool startsValue(char c) {
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
           c == 'n';
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The value of the four hexadecimal digits at t[pos], or -1 when they are not all there.
long hex4(std::string_view t, size_t pos) {
    if (pos + 4 > t.size()) return -1;
    long v = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const char c = t[i];
        if (!isHex(c)) return -1;
        v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// The length of the well-formed UTF-8 character at t[pos] (which is at least 0x80), 0 when the
// byte starts none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8Length(std::string_view t, size_t pos) {
    auto at = [&](size_t k) { return pos + k < t.size() ? static_cast<unsigned char>(t[pos + k]) : 0u; };
    auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
    unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// One token read by the decoder's own rules: where it ends when it is whole, otherwise the
// offending byte (the text's size for a token cut off by the end) and where in the token it sits.
// Strings are read after repair (see repair below), so any byte from 0x80 is taken as it is.
struct Token {
    bool whole = false;
    size_t end = 0;
    size_t bad = 0;
    std::string where;
};

Token scanToken(std::string_view t, size_t pos) {
    const size_t n = t.size();
    auto digit = [&](size_t i) { return i < n && t[i] >= '0' && t[i] <= '9'; };
    auto fault = [](size_t bad, std::string where) { return Token{false, 0, bad, std::move(where)}; };
    auto whole = [](size_t end) { return Token{true, end, 0, {}}; };
    const char c = t[pos];
    if (c == '"') {
        for (size_t i = pos + 1; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(t[i]);
            if (b == '"') return whole(i + 1);
            if (b < 0x20) return fault(i, "in string literal");
            if (b != '\\') continue;
            if (++i >= n) break;
            if (t[i] == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (++i >= n || !isHex(t[i])) return fault(i, "in \\u hexadecimal character escape");
            } else if (std::string_view("\"\\/bfnrt").find(t[i]) == std::string_view::npos) {
                return fault(i, "in string escape code");
            }
        }
        return fault(n, "in string literal");
    }
    if (c == '-' || digit(pos)) {
        size_t i = pos + (c == '-');
        if (!digit(i)) return fault(i, "in numeric literal");
        if (t[i] == '0')
            ++i;
        else
            while (digit(i)) ++i;
        if (i < n && t[i] == '.') {
            if (!digit(++i)) return fault(i, "after decimal point in numeric literal");
            while (digit(i)) ++i;
        }
        if (i < n && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
            if (!digit(i)) return fault(i, "in exponent of numeric literal");
            while (digit(i)) ++i;
        }
        return whole(i);
    }
    for (std::string_view word : {"true", "false", "null"}) {
        if (c != word[0]) continue;
        for (size_t k = 1; k < word.size(); ++k)
            if (pos + k >= n || t[pos + k] != word[k])
                return fault(pos + k, "in literal " + std::string(word) + " (expecting " +
                                          quoteByte(static_cast<unsigned char>(word[k])) + ")");
        return whole(pos + word.size());
    }
    if (std::string_view("{}[]:,").find(c) != std::string_view::npos) return whole(pos + 1);
    return fault(pos, "");
}

// True for a number that no double holds (such as 1e400).
bool beyondDouble(const std::string& literal) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return std::isinf(strtod_l(literal.c_str(), nullptr, c));
}

// The form repair gives such a number: same length, a float, zero: "0e000", "-0e0000".
bool isZeroFloat(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    return s.size() >= 3 && s.substr(0, 2) == "0e" && s.find_first_not_of('0', 2) == std::string_view::npos;
}

// The text as the JSON parser gets it. Inside strings, a byte that starts no well-formed UTF-8
// character and an escaped surrogate without its partner become U+FFFD. A number beyond the
// range of a double, which the parser refuses, becomes a zero of the same length; its own text,
// and that of every literal already of that zero form, is kept in `numbers` in document order.
// Up to the first syntax error the tokens are those of the original text, which is all the
// error texts need.
struct Repaired {
    std::string text;
    std::vector<std::string> numbers;
};

Repaired repair(std::string_view t) {
    Repaired r;
    r.text.reserve(t.size());
    const size_t n = t.size();
    size_t i = 0;
    while (i < n) {
        const char c = t[i];
        if (c == '-' || (c >= '0' && c <= '9')) {
            Token tok = scanToken(t, i);
            if (!tok.whole) {
                r.text += c;
                ++i;
                continue;
            }
            std::string literal(t.substr(i, tok.end - i));
            if (beyondDouble(literal)) {
                size_t sign = literal[0] == '-';
                r.text += std::string(sign, '-') + "0e" + std::string(literal.size() - sign - 2, '0');
                r.numbers.push_back(std::move(literal));
            } else {
                r.text += literal;
                if (isZeroFloat(literal)) r.numbers.push_back(std::move(literal));
            }
            i = tok.end;
            continue;
        }
        r.text += c;
        ++i;
        if (c != '"') continue;
        // A string, up to its closing quote.
        while (i < n) {
            const unsigned char b = static_cast<unsigned char>(t[i]);
            if (b == '"') {
                r.text += '"';
                ++i;
                break;
            }
            if (b == '\\') {
                long u = t.substr(i + 1, 1) == "u" ? hex4(t, i + 2) : -1;
                if (u >= 0xD800 && u <= 0xDBFF && t.substr(i + 6, 2) == "\\u" && hex4(t, i + 8) >= 0xDC00 &&
                    hex4(t, i + 8) <= 0xDFFF) {
                    r.text += t.substr(i, 12);  // a pair: one character
                    i += 12;
                } else if (u >= 0xD800 && u <= 0xDFFF) {
                    r.text += "\\ufffd";
                    i += 6;
                } else {
                    size_t len = std::min<size_t>(2, n - i);  // the parser judges the escape
                    r.text += t.substr(i, len);
                    i += len;
                }
                continue;
            }
            if (b < 0x80) {
                r.text += static_cast<char>(b);
                ++i;
                continue;
            }
            size_t len = utf8Length(t, i);
            if (len == 0) {
                r.text += "\xEF\xBF\xBD";
                ++i;
            } else {
                r.text += t.substr(i, len);
                i += len;
            }
        }
    }
    return r;
}

// Decodes straight from the parser's events into the records, so that keys are handled in
// document order (a repeated key is decoded again into the same field).
class Decoder : public nlohmann::json_sax<json> {
public:
    Decoder(const Repaired& input, description& out) : text_(input.text), numbers_(input.numbers) {
        top_.target = &out;
    }

    std::string syntaxError;  // set when the text is not well-formed
    std::string depthError;   // set when the nesting goes too deep
    std::string typeError;    // the first mismatch

    bool null() override {
        Target t = next().target;
        if (auto* c = std::get_if<std::optional<credits>*>(&t)) (*c)->reset();
        if (auto* v = std::get_if<std::vector<resource>*>(&t)) (*v)->clear();
        if (auto* v = std::get_if<std::vector<std::string>*>(&t)) (*v)->clear();
        return true;
    }

    bool boolean(bool v) override {
        Slot s = next();
        if (auto* b = std::get_if<bool*>(&s.target))
            **b = v;
        else
            mismatch(s, "bool");
        return true;
    }

    bool number_integer(number_integer_t v) override {
        Slot s = next();
        if (auto* n = std::get_if<long long*>(&s.target))
            **n = v;
        else
            mismatch(s, "number");
        return true;
    }

    bool number_unsigned(number_unsigned_t v) override {
        Slot s = next();
        auto* n = std::get_if<long long*>(&s.target);
        if (n && v <= static_cast<uint64_t>(std::numeric_limits<long long>::max()))
            **n = static_cast<long long>(v);
        else
            mismatch(s, n ? "number " + std::to_string(v) : "number");
        return true;
    }

    bool number_float(number_float_t, const string_t& literal) override {
        // An integer field takes only integers: 1.0 and 1e0 are mismatches, named with their text
        // (the document's own, for a number that repair replaced).
        std::string text = literal;
        if (isZeroFloat(literal) && nextNumber_ < numbers_.size()) text = numbers_[nextNumber_++];
        Slot s = next();
        mismatch(s, std::holds_alternative<long long*>(s.target) ? "number " + text : "number");
        return true;
    }

    bool string(string_t& v) override {
        Slot s = next();
        if (auto* str = std::get_if<std::string*>(&s.target))
            **str = v;
        else
            mismatch(s, "string");
        return true;
    }

    bool binary(binary_t&) override { return true; }

    bool start_object(std::size_t) override {
        if (!deeper()) return false;
        Slot s = next();
        syntax_.push_back('{');
        afterKey_ = false;
        if (auto* c = std::get_if<std::optional<credits>*>(&s.target)) {
            // Like a pointer field: made when missing, otherwise decoded into again.
            if (!**c) (*c)->emplace();
        } else if (!std::holds_alternative<description*>(s.target) &&
                   !std::holds_alternative<resource*>(s.target)) {
            mismatch(s, "object");
            s.target = std::monostate{};
        }
        frames_.push_back({s, {}, 0});
        return true;
    }

    bool key(string_t& k) override {
        afterKey_ = true;
        Frame& f = frames_.back();
        const char* name = nullptr;
        f.pending = Slot{bindField(f.slot.target, k, &name), {}, {}};
        if (!name) return true;  // unknown keys are skipped
        f.pending.record = typeName(f.slot.target);
        f.pending.path = f.slot.path.empty() ? name : f.slot.path + "." + name;
        return true;
    }

    bool end_object() override { return endContainer(); }

    bool start_array(std::size_t) override {
        if (!deeper()) return false;
        Slot s = next();
        syntax_.push_back('[');
        afterKey_ = false;
        // A list replaces whatever an earlier key of the same name gave, element and field alike.
        if (auto* v = std::get_if<std::vector<resource>*>(&s.target))
            (*v)->clear();
        else if (auto* names = std::get_if<std::vector<std::string>*>(&s.target))
            (*names)->clear();
        else {
            mismatch(s, "array");
            s.target = std::monostate{};
        }
        frames_.push_back({s, {}, 0});
        return true;
    }

    bool end_array() override { return endContainer(); }

    // Only the point where the parser stopped is taken from it; what went wrong there is
    // worked out from the decoder's own state and its own reading of the token.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        syntaxError = describeSyntaxError(position);
        return false;
    }

private:
    struct Frame {
        Slot slot;
        Slot pending;  // objects: the field named by the last key
        size_t index;  // arrays: elements decoded so far
    };

    // A container may open only while the nesting stays within its bound; the refusal comes
    // before anything is kept for it.
    bool deeper() {
        if (syntax_.size() < descriptionDepthLimit) return true;
        depthError = "resource description nests arrays and objects deeper than " +
                     std::to_string(descriptionDepthLimit) + " levels";
        return false;
    }

    // The next element of a decoded list; a list longer than its bound is refused before the
    // element is kept, so that what is decoded stays within memory.
    template <class T>
    T* element(std::vector<T>& list, size_t i, const std::string& path) {
        if (i >= descriptionListLimit) {
            std::string what = std::is_same_v<T, resource> ? path : path + " patterns";
            throw DescriptionLimitError("resource description lists more than " +
                                        std::to_string(descriptionListLimit) + " " + what);
        }
        if (i >= list.size()) list.emplace_back();
        return &list[i];
    }

    // The slot of the value that is arriving, and the syntax state that goes with it.
    Slot next() {
        afterKey_ = false;
        if (frames_.empty()) {
            topDone_ = syntax_.empty();
            return top_;
        }
        Frame& f = frames_.back();
        if (syntax_.back() == '{') return f.pending;
        Slot s{{}, f.slot.record, f.slot.path};
        size_t i = f.index++;
        if (auto* v = std::get_if<std::vector<resource>*>(&f.slot.target))
            s.target = element(**v, i, f.slot.path);
        else if (auto* names = std::get_if<std::vector<std::string>*>(&f.slot.target))
            s.target = element(**names, i, f.slot.path);
        return s;
    }

    bool endContainer() {
        frames_.pop_back();
        syntax_.pop_back();
        afterKey_ = false;
        if (syntax_.empty()) topDone_ = true;
        return true;
    }

    void mismatch(const Slot& s, const std::string& kind) {
        if (std::holds_alternative<std::monostate>(s.target) || !typeError.empty()) return;
        if (s.record.empty())
            typeError = "json: cannot unmarshal " + kind + " into value of type " + typeName(s.target);
        else
            typeError = "json: cannot unmarshal " + kind + " into " + s.record + " field " + s.path +
                        " of type " + typeName(s.target);
    }

    // Where the token that failed begins. The tokens before it were all whole, so the text is
    // split into tokens from the start until the one that reaches the failure point.
    size_t tokenStart(size_t end) const {
        size_t pos = 0;
        for (;;) {
            while (pos < text_.size() && isSpace(text_[pos])) ++pos;
            if (pos >= end) return pos;
            Token tok = scanToken(text_, pos);
            if (!tok.whole || tok.end >= end) return pos;
            pos = tok.end;
        }
    }

    // What may begin at this point, and how a wrong byte here is described.
    std::string context(size_t start, bool* acceptable) const {
        size_t p = start;
        while (p > 0 && isSpace(text_[p - 1])) --p;
        char prev = p > 0 ? text_[p - 1] : 0;
        char c = start < text_.size() ? text_[start] : 0;
        bool inObject = !syntax_.empty() && syntax_.back() == '{';
        if (syntax_.empty() && !topDone_) {
            *acceptable = startsValue(c);
            return "looking for beginning of value";
        }
        if (syntax_.empty()) {
            *acceptable = false;
            return "after top-level value";
        }
        if (prev == '{' || (prev == ',' && inObject)) {
            *acceptable = c == '"' || (prev == '{' && c == '}');
            return "looking for beginning of object key string";
        }
        if (prev == '[' || prev == ',' || prev == ':') {
            *acceptable = startsValue(c) || (prev == '[' && c == ']');
            return "looking for beginning of value";
        }
        if (inObject && afterKey_) {
            *acceptable = c == ':';
            return "after object key";
        }
        if (inObject) {
            *acceptable = c == ',' || c == '}';
            return "after object key:value pair";
        }
        *acceptable = c == ',' || c == ']';
        return "after array element";
    }

    std::string describeSyntaxError(size_t position) const {
        const std::string eof = "unexpected end of JSON input";
        const bool atEnd = position > text_.size();
        const size_t start = tokenStart(atEnd ? text_.size() : position);
        if (start >= text_.size()) return eof;
        bool acceptable = false;
        const std::string where = context(start, &acceptable);
        if (!acceptable)
            return "invalid character " + quoteByte(static_cast<unsigned char>(text_[start])) + " " + where;
        // The token may begin here; the fault lies inside it, or the text ended.
        if (atEnd) return eof;
        Token tok = scanToken(text_, start);
        if (tok.whole)
            return "invalid character " + quoteByte(static_cast<unsigned char>(text_[start])) + " " + where;
        if (tok.bad >= text_.size()) return eof;
        return "invalid character " + quoteByte(static_cast<unsigned char>(text_[tok.bad])) + " " + tok.where;
    }

    const std::string& text_;
    const std::vector<std::string>& numbers_;
    size_t nextNumber_ = 0;  // the next of numbers_ to be met
    Slot top_;
    std::vector<Frame> frames_;
    std::vector<char> syntax_;  // open containers, '{' or '['
    bool afterKey_ = false;     // the innermost object has a key awaiting its value
    bool topDone_ = false;      // the top-level value is complete
};

// A name the installer keeps for its own files in the cache folder: the journal (see
// Journal::path) and the note beside a partial download (see resume::notePath).
bool reservedName(std::string_view clean) {
    return clean == "install-journal" || clean.ends_with(".pemberoak-partial");
}

void checkNames(const std::vector<const resource*>& items) {
    std::map<std::string, const resource*> byName;  // by cleaned name, the first item of each
    for (const resource* r : items) {
        const std::string clean = platform::cleanPath(r->Name);
        if (clean == "." || clean == ".." || clean.starts_with("../")) continue;
        if (reservedName(clean))
            throw DescriptionNameError("name \"" + r->Name + "\" is reserved for the installer's own files");
        auto [first, fresh] = byName.emplace(clean, r);
        if (!fresh && (first->second->URL != r->URL || first->second->Checksum != r->Checksum))
            throw DescriptionNameError("name \"" + r->Name + "\" is used by two different items");
    }
}

std::string tooLarge(size_t limit) {
    constexpr size_t mib = size_t{1} << 20;
    std::string amount =
        limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
    return "resource description is larger than " + amount;
}

}  // namespace

description decodeDescription(const std::string& text) {
    // A byte order mark is not JSON; the parser would skip it, so it is refused here.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        throw JsonSyntaxError("invalid character " + quoteByte(0xEF) + " looking for beginning of value");
    description out;
    const Repaired input = repair(text);
    Decoder decoder(input, out);
    json::sax_parse(input.text, &decoder);
    if (!decoder.depthError.empty()) throw DescriptionLimitError(decoder.depthError);
    if (!decoder.syntaxError.empty()) throw JsonSyntaxError(decoder.syntaxError);
    if (!decoder.typeError.empty()) throw JsonTypeError(decoder.typeError);
    return out;
}

void checkItemNames(const std::vector<resource>& items) {
    std::vector<const resource*> all;
    for (const resource& r : items) all.push_back(&r);
    checkNames(all);
}

void checkItemNames(const description& d) {
    std::vector<const resource*> all{&d.Forge};
    for (const resource& r : d.Resources) all.push_back(&r);
    checkNames(all);
}

description fetch(const std::string& url, const std::string& publicKey, size_t sizeLimit,
                  const std::stop_token& stop, const platform::retry::Policy& retry,
                  const platform::retry::PauseCallback& onPause) {
    namespace http = platform::http;
    // Read through a bound, so that a body that keeps coming (or a small gzip stream that
    // inflates to gigabytes) is refused once it passes the limit instead of filling memory.
    std::string body;
    auto sink = [&](const char* data, size_t size) {
        if (size > sizeLimit - body.size()) throw DescriptionLimitError(tooLarge(sizeLimit));
        body.append(data, size);
    };
    // A busy server or a broken connection gets further attempts.
    long status = 0;
    platform::retry::run(
        retry, url,
        [&](int) {
            body.clear();
            platform::retry::Attempt a = platform::retry::capture(
                [&] { return http::get(url, sink, http::GetOptions{.request = {.stop = stop}}); });
            status = a.outcome.status;
            return a;
        },
        onPause, stop);
    // A server still busy after the last attempt is named as such: its error page is no description.
    if (platform::retry::transientStatus(status)) throw http::StatusError(url, status);
    // A signed build asks for the signature only of a description the server gave out: an error
    // page in its place is the description's failure, not a missing signature's.
    if (!publicKey.empty() && !http::success(status)) throw http::StatusError(url, status);
    // Any other answer's body is decoded whatever its status, as before; a failure of it names the
    // status when it was not a success.
    try {
        // With a pack key built in, not one field is read before the signature holds.
        if (!publicKey.empty()) verifyPublishedSignature(url, body, publicKey, stop);
        description decoded = decodeDescription(body);
        if (decoded.Version != resourceDescriptionVersion)
            throw DescriptionVersionError("installer resource description has version " +
                                          std::to_string(decoded.Version) + " but version " +
                                          std::to_string(resourceDescriptionVersion) +
                                          " is required (try updating the installer)");
        checkItemNames(decoded);
        platform::runlog::write("description: " + std::to_string(decoded.Resources.size()) +
                                " items, Forge " + decoded.Forge.Target + ", " +
                                std::to_string(decoded.Remove.size()) + " remove and " +
                                std::to_string(decoded.Ignore.size()) + " ignore patterns");
        return decoded;
    } catch (platform::Error& e) {
        e.noteAnswer(status, url);
        throw;
    }
}

}  // namespace installer
