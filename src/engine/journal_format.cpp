/*
 * Turns journal records into lines of text and back. A line holds the record's name and its
 * escaped arguments, each ended by a tab, then a checksum over all of that and a line feed.
 * Reading checks the sum before it interprets a field, and stops at the first line that is
 * incomplete or invalid, keeping the records before it.
 */
#include "engine/journal_format.h"

#include "platform/sha256.h"

namespace installer::journal {

namespace {

// Sixteen hexadecimal digits are the first 64 bits of the SHA-256. Writing and reading share this
// length, so changing it makes existing journals fail their checksum.
constexpr size_t sumDigits = 16;

// Tabs and line feeds delimit fields and lines, so neither may appear raw. Escaping "%" as well
// keeps this reversible: a literal "%09" is written "%2509".
std::string escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '%') {
            out += "%25";
        } else if (c == '\t') {
            out += "%09";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// false on a "%" not followed by two hexadecimal digits.
bool unescape(std::string_view s, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string sumOf(std::string_view body) { return platform::sha256Hex(body).substr(0, sumDigits); }

// Why one whole line (without its line feed) is not a record; empty when it is one.
std::string readLine(std::string_view line, Record& record) {
    size_t lastTab = line.rfind('\t');
    if (lastTab == std::string_view::npos) return "no checksum";
    // The body keeps its last tab, because encodeLine includes that tab in the sum.
    std::string_view body = line.substr(0, lastTab + 1);
    if (line.substr(lastTab + 1) != sumOf(body)) return "checksum mismatch";
    std::vector<std::string_view> fields;
    size_t from = 0;
    // Each field ends with a tab, so there is at least one field and fields[0] exists; an empty
    // argument still yields a field.
    for (size_t tab; (tab = body.find('\t', from)) != std::string_view::npos; from = tab + 1)
        fields.push_back(body.substr(from, tab - from));
    const Definition* kind = find(fields[0]);
    if (!kind) return "unknown record \"" + std::string(fields[0]) + "\"";
    record.kind = kind->kind;
    if (fields.size() - 1 != kind->args.size()) return "wrong number of fields";
    record.args.resize(fields.size() - 1);
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!unescape(fields[i], record.args[i - 1])) return "bad escape";
    }
    return "";
}

}  // namespace

std::string encodeLine(std::string_view name, const std::vector<std::string>& args) {
    std::string body(name);
    for (const std::string& a : args) body += "\t" + escape(a);
    body += "\t";
    return body + sumOf(body) + "\n";
}

std::string encodeRecord(const Record& record) {
    return encodeLine(definition(record.kind).name, record.args);
}

Parsed parse(std::string_view text) {
    Parsed out;
    size_t start = 0;
    for (size_t number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.torn = true;  // its change was never made: a record is whole on disk before
            break;
        }
        Record record;
        std::string why = readLine(text.substr(start, end - start), record);
        if (!why.empty()) {
            out.damage = "line " + std::to_string(number) + ": " + why;
            break;
        }
        out.records.push_back(std::move(record));
        start = end + 1;
        // Counts the bytes up to the end of the last valid record, line feed included; a torn or
        // damaged line is left out.
        out.length = start;
    }
    return out;
}

}  // namespace installer::journal
