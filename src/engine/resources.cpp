#include "engine/resources.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/http.h"

namespace installer {

std::string resourceDescriptionURL = PEMBEROAK_RESOURCE_DESCRIPTION_URL;
description resourceDescription;

namespace {

using json = nlohmann::json;

// Where the next JSON value goes, and how a mismatch there is named.
struct Slot {
    enum Type { Skip, Int, Str, Bool, Desc, Res, Cred, ResList, StrList } type = Skip;
    void* ptr = nullptr;
    std::string record;  // the record holding the field; empty for the document itself
    std::string path;    // dotted key path of the field
};

const char* typeName(Slot::Type t) {
    switch (t) {
        case Slot::Int:
            return "int";
        case Slot::Str:
            return "string";
        case Slot::Bool:
            return "bool";
        case Slot::Desc:
            return "description";
        case Slot::Res:
            return "resource";
        case Slot::Cred:
            return "credits";
        case Slot::ResList:
            return "array of resource";
        case Slot::StrList:
            return "array of string";
        case Slot::Skip:
            break;
    }
    return "";
}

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

struct Field {
    const char* key;
    Slot::Type type;
    void* ptr;
};

// Exact match first, then one that ignores letter case; null when the key names no field.
const Field* findField(const std::vector<Field>& fields, const std::string& key) {
    for (const Field& f : fields)
        if (key == f.key) return &f;
    std::string folded = foldKey(key);
    for (const Field& f : fields)
        if (folded == f.key) return &f;
    return nullptr;
}

std::vector<Field> fieldsOf(Slot::Type type, void* ptr) {
    switch (type) {
        case Slot::Desc: {
            auto* d = static_cast<description*>(ptr);
            return {{"version", Slot::Int, &d->Version},   {"resources", Slot::ResList, &d->Resources},
                    {"forge", Slot::Res, &d->Forge},       {"java", Slot::Res, &d->Java},
                    {"remove", Slot::StrList, &d->Remove}, {"ignore", Slot::StrList, &d->Ignore}};
        }
        case Slot::Res: {
            auto* r = static_cast<resource*>(ptr);
            return {{"url", Slot::Str, &r->URL},           {"name", Slot::Str, &r->Name},
                    {"checksum", Slot::Str, &r->Checksum}, {"target", Slot::Str, &r->Target},
                    {"unzip", Slot::Bool, &r->UnZip},      {"credits", Slot::Cred, &r->Credits}};
        }
        case Slot::Cred: {
            auto* c = &**static_cast<std::optional<credits>*>(ptr);
            return {{"name", Slot::Str, &c->Name},
                    {"version", Slot::Str, &c->Version},
                    {"author", Slot::Str, &c->Author},
                    {"website", Slot::Str, &c->Website}};
        }
        default:
            return {};
    }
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

// Decodes straight from the parser's events into the records, so that keys are handled in
// document order (a repeated key is decoded again into the same field).
class Decoder : public nlohmann::json_sax<json> {
public:
    Decoder(const std::string& text, description& out) : text_(text) {
        top_.type = Slot::Desc;
        top_.ptr = &out;
    }

    std::string syntaxError;  // set when the text is not well-formed
    std::string typeError;    // the first mismatch

    bool null() override {
        Slot s = next();
        if (s.type == Slot::Cred) static_cast<std::optional<credits>*>(s.ptr)->reset();
        if (s.type == Slot::ResList) static_cast<std::vector<resource>*>(s.ptr)->clear();
        if (s.type == Slot::StrList) static_cast<std::vector<std::string>*>(s.ptr)->clear();
        return true;
    }

    bool boolean(bool v) override {
        Slot s = next();
        if (s.type == Slot::Bool)
            *static_cast<bool*>(s.ptr) = v;
        else
            mismatch(s, "bool");
        return true;
    }

    bool number_integer(number_integer_t v) override {
        Slot s = next();
        if (s.type == Slot::Int)
            *static_cast<long long*>(s.ptr) = v;
        else
            mismatch(s, "number");
        return true;
    }

    bool number_unsigned(number_unsigned_t v) override {
        Slot s = next();
        if (s.type == Slot::Int && v <= static_cast<uint64_t>(std::numeric_limits<long long>::max()))
            *static_cast<long long*>(s.ptr) = static_cast<long long>(v);
        else
            mismatch(s, s.type == Slot::Int ? "number " + std::to_string(v) : "number");
        return true;
    }

    bool number_float(number_float_t, const string_t& literal) override {
        // An integer field takes only integers: 1.0 and 1e0 are mismatches, named with their text.
        Slot s = next();
        mismatch(s, s.type == Slot::Int ? "number " + literal : "number");
        return true;
    }

    bool string(string_t& v) override {
        Slot s = next();
        if (s.type == Slot::Str)
            *static_cast<std::string*>(s.ptr) = v;
        else
            mismatch(s, "string");
        return true;
    }

    bool binary(binary_t&) override { return true; }

    bool start_object(std::size_t) override {
        Slot s = next();
        syntax_.push_back('{');
        afterKey_ = false;
        if (s.type == Slot::Cred) {
            // Like a pointer field: made when missing, otherwise decoded into again.
            auto* c = static_cast<std::optional<credits>*>(s.ptr);
            if (!*c) c->emplace();
        } else if (s.type != Slot::Desc && s.type != Slot::Res) {
            mismatch(s, "object");
            s.type = Slot::Skip;
        }
        frames_.push_back({s, {}, 0, s.type == Slot::Skip ? std::vector<Field>{} : fieldsOf(s.type, s.ptr)});
        return true;
    }

    bool key(string_t& k) override {
        afterKey_ = true;
        Frame& f = frames_.back();
        f.pending = Slot{};
        if (f.slot.type == Slot::Skip) return true;
        const Field* field = findField(f.fields, k);
        if (!field) return true;  // unknown keys are skipped
        f.pending.type = field->type;
        f.pending.ptr = field->ptr;
        f.pending.record = typeName(f.slot.type);
        f.pending.path = f.slot.path.empty() ? field->key : f.slot.path + "." + field->key;
        return true;
    }

    bool end_object() override { return endContainer(); }

    bool start_array(std::size_t) override {
        Slot s = next();
        syntax_.push_back('[');
        afterKey_ = false;
        if (s.type != Slot::ResList && s.type != Slot::StrList) {
            mismatch(s, "array");
            s.type = Slot::Skip;
        }
        frames_.push_back({s, {}, 0, {}});
        return true;
    }

    bool end_array() override {
        // Elements beyond the ones just decoded are dropped (a repeated key reuses the list).
        Frame& f = frames_.back();
        if (f.slot.type == Slot::ResList) static_cast<std::vector<resource>*>(f.slot.ptr)->resize(f.index);
        if (f.slot.type == Slot::StrList) static_cast<std::vector<std::string>*>(f.slot.ptr)->resize(f.index);
        return endContainer();
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        syntaxError = describeSyntaxError(position, ex);
        return false;
    }

private:
    struct Frame {
        Slot slot;
        Slot pending;  // objects: the field named by the last key
        size_t index;  // arrays: elements decoded so far
        std::vector<Field> fields;
    };

    // The slot of the value that is arriving, and the syntax state that goes with it.
    Slot next() {
        afterKey_ = false;
        if (frames_.empty()) {
            topDone_ = syntax_.empty();
            return top_;
        }
        Frame& f = frames_.back();
        if (syntax_.back() == '{') return f.pending;
        Slot s;
        size_t i = f.index++;
        if (f.slot.type == Slot::ResList) {
            auto* v = static_cast<std::vector<resource>*>(f.slot.ptr);
            if (i >= v->size()) v->emplace_back();
            s.type = Slot::Res;
            s.ptr = &(*v)[i];
        } else if (f.slot.type == Slot::StrList) {
            auto* v = static_cast<std::vector<std::string>*>(f.slot.ptr);
            if (i >= v->size()) v->emplace_back();
            s.type = Slot::Str;
            s.ptr = &(*v)[i];
        }
        s.record = f.slot.record;
        s.path = f.slot.path;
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
        if (s.type == Slot::Skip || !typeError.empty()) return;
        if (s.record.empty())
            typeError = "json: cannot unmarshal " + kind + " into value of type " + typeName(s.type);
        else
            typeError = "json: cannot unmarshal " + kind + " into " + s.record + " field " + s.path +
                        " of type " + typeName(s.type);
    }

    // Where the token that failed begins. The tokens before it were all valid, so the text is
    // split into tokens from the start until the one that reaches the failure point.
    size_t tokenStart(size_t end) const {
        size_t pos = 0;
        for (;;) {
            while (pos < text_.size() && isSpace(text_[pos])) ++pos;
            if (pos >= end) return pos;
            size_t next = validTokenEnd(pos);
            if (next == 0 || next >= end) return pos;
            pos = next;
        }
    }

    // The end of the complete, valid token at pos as the parser reads it, or 0 when there is none.
    size_t validTokenEnd(size_t pos) const {
        const std::string& t = text_;
        size_t n = t.size();
        auto digit = [&](size_t i) { return i < n && t[i] >= '0' && t[i] <= '9'; };
        char c = t[pos];
        if (c == '"') {
            for (size_t i = pos + 1; i < n; ++i) {
                unsigned char b = static_cast<unsigned char>(t[i]);
                if (b == '"') return i + 1;
                if (b < 0x20) return 0;
                if (b == '\\') {
                    if (++i >= n) return 0;
                    if (t[i] == 'u') {
                        for (int k = 0; k < 4; ++k)
                            if (++i >= n || !std::isxdigit(static_cast<unsigned char>(t[i]))) return 0;
                    } else if (std::string_view("\"\\/bfnrt").find(t[i]) == std::string_view::npos) {
                        return 0;
                    }
                }
            }
            return 0;
        }
        if (c == '-' || digit(pos)) {
            size_t i = pos + (c == '-');
            if (!digit(i)) return 0;
            if (t[i] == '0')
                ++i;
            else
                while (digit(i)) ++i;
            if (i < n && t[i] == '.') {
                if (!digit(++i)) return 0;
                while (digit(i)) ++i;
            }
            if (i < n && (t[i] == 'e' || t[i] == 'E')) {
                ++i;
                if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
                if (!digit(i)) return 0;
                while (digit(i)) ++i;
            }
            return i;
        }
        for (std::string_view word : {"true", "false", "null"})
            if (t.compare(pos, word.size(), word) == 0) return pos + word.size();
        if (std::string_view("{}[]:,").find(c) != std::string_view::npos) return pos + 1;
        return 0;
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

    std::string describeSyntaxError(size_t position, const nlohmann::detail::exception& ex) const {
        const std::string eof = "unexpected end of JSON input";
        bool atEnd = position > text_.size();
        size_t start = tokenStart(atEnd ? text_.size() : position);
        if (ex.id == 406)  // a number beyond the range of a double, which the parser refuses
            return "json: number " + text_.substr(start, position - start) + " is out of range";
        if (start >= text_.size()) return eof;
        bool acceptable = false;
        std::string where = context(start, &acceptable);
        if (!acceptable) return "invalid character " + quoteByte(text_[start]) + " " + where;
        // The token may begin here; the fault lies inside it.
        if (atEnd) return eof;
        std::string_view what = ex.what();
        unsigned char bad = static_cast<unsigned char>(text_[position - 1]);
        char first = text_[start];
        if (first == '"') {
            if (what.find("after backslash") != std::string_view::npos)
                where = "in string escape code";
            else if (what.find("4 hex digits") != std::string_view::npos)
                where = "in \\u hexadecimal character escape";
            else
                where = "in string literal";
        } else if (first == '-' || (first >= '0' && first <= '9')) {
            if (what.find("after '.'") != std::string_view::npos)
                where = "after decimal point in numeric literal";
            else if (what.find("exponent") != std::string_view::npos)
                where = "in exponent of numeric literal";
            else
                where = "in numeric literal";
        } else {
            std::string word = first == 't' ? "true" : first == 'f' ? "false" : "null";
            size_t k = position - 1 - start;
            where = "in literal " + word + " (expecting " + quoteByte(k < word.size() ? word[k] : ' ') + ")";
        }
        return "invalid character " + quoteByte(bad) + " " + where;
    }

    const std::string& text_;
    Slot top_;
    std::vector<Frame> frames_;
    std::vector<char> syntax_;  // open containers, '{' or '['
    bool afterKey_ = false;     // the innermost object has a key awaiting its value
    bool topDone_ = false;      // the top-level value is complete
};

}  // namespace

description decodeDescription(const std::string& text) {
    // A byte order mark is not JSON; the parser would skip it, so it is refused here.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        throw JsonSyntaxError("invalid character " + quoteByte(0xEF) + " looking for beginning of value");
    description out;
    Decoder decoder(text, out);
    json::sax_parse(text, &decoder);
    if (!decoder.syntaxError.empty()) throw JsonSyntaxError(decoder.syntaxError);
    if (!decoder.typeError.empty()) throw JsonTypeError(decoder.typeError);
    return out;
}

void fetch() {
    std::string body = platform::http::getBody(resourceDescriptionURL);
    description decoded = decodeDescription(body);
    if (decoded.Version != resourceDescriptionVersion)
        throw DescriptionVersionError("installer resource description has version " +
                                      std::to_string(decoded.Version) + " but version " +
                                      std::to_string(resourceDescriptionVersion) +
                                      " is required (try updating the installer)");
    // Stored only once the whole document is known to be usable.
    resourceDescription = std::move(decoded);
}

}  // namespace installer
