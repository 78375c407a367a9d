#include "json_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "describe.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace pack {
namespace {

// Files an author writes by hand are small; a bound keeps a wrong path (a disk image) harmless.
constexpr size_t jsonFileLimit = size_t{16} << 20;

std::string position(const std::string& text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The library's reason without its code and position prefix.
std::string reason(const std::string& what) {
    size_t at = what.find(": ");
    std::string r = at == std::string::npos ? what : what.substr(at + 2);
    if (r.starts_with("syntax error while parsing ")) r = r.substr(std::string("syntax error while ").size());
    return r;
}

// The file's text, or nothing past the limit. Opened without blocking (a FIFO would hold the
// tool up for ever) and read only when it is a regular file.
std::optional<std::string> readRegularFileUpTo(const std::string& path, const std::string& what) {
    platform::fs::File f(path, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (::fstat(f.fd(), &st) != 0) throw platform::FsError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) throw DescribeError(what + " " + path + ": not a regular file");
    std::string text;
    char buffer[1 << 16];
    while (size_t got = f.read(buffer, sizeof buffer)) {
        text.append(buffer, got);
        if (text.size() > jsonFileLimit) return std::nullopt;
    }
    return text;
}

}  // namespace

nlohmann::ordered_json readJsonFile(const std::string& path, const std::string& what) {
    std::optional<std::string> text;
    try {
        text = readRegularFileUpTo(path, what);
    } catch (const DescribeError&) {
        throw;
    } catch (const std::exception& e) {
        throw DescribeError(what + ": " + e.what());
    }
    if (!text) throw DescribeError(what + " " + path + ": larger than 16 MiB, not a file written by hand");
    try {
        return nlohmann::ordered_json::parse(*text);
    } catch (const nlohmann::json::parse_error& e) {
        // The position is where the parser stopped: one past the offending character.
        size_t byte = e.byte > 0 ? e.byte - 1 : 0;
        std::string hint;
        size_t prev = text->find_last_not_of(" \t\r\n", byte > 0 ? byte - 1 : 0);
        if (byte < text->size() && ((*text)[byte] == '}' || (*text)[byte] == ']') &&
            prev != std::string::npos && (*text)[prev] == ',')
            hint = " (a comma after the last entry?)";
        throw DescribeError(what + " " + path + " is not valid JSON: " + position(*text, byte) + ": " +
                            reason(e.what()) + hint);
    }
}

}  // namespace pack
