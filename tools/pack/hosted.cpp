/*
 * Reads, measures and compares files that are published elsewhere and known by address, size and
 * SHA-256. readHosted takes the recorded values from the project file and refuses malformed ones,
 * fetchHosted works out the same values from what the server sends now, and hostedMismatch sets
 * the two side by side. Bad records raise DescribeError, a failed status raises platform::Error,
 * and a changed file is reported as text.
 */
#include "hosted.h"

#include "describe.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "platform/url.h"
#include "progress.h"

namespace pack {
namespace {

// 256 bits are 64 digits of 4 bits each. Capitals are refused because hostedMismatch compares
// digests as text.
bool isSha256(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::map<std::string, HostedFile> readHosted(const nlohmann::ordered_json& doc, const std::string& file) {
    std::map<std::string, HostedFile> out;
    // The key is optional: without it there are simply no hosted files.
    if (!doc.contains("hosted")) return out;
    const auto& hosted = doc["hosted"];
    const std::string form =
        file + ": \"hosted\" must be an object of paths to {\"url\", \"size\", \"sha256\"}";
    if (!hosted.is_object()) throw DescribeError(form);
    for (auto& [rel, entry] : hosted.items()) {
        // Each member is tested for presence before its type, since the document is const and
        // reading a missing key is not allowed. The unsigned test refuses sizes such as -1 or 1.5.
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
            !entry.contains("size") || !entry["size"].is_number_unsigned() || !entry.contains("sha256") ||
            !entry["sha256"].is_string())
            throw DescribeError(form + ", not " + rel + ": " + entry.dump());
        HostedFile f{entry["url"].get<std::string>(), entry["size"].get<uint64_t>(),
                     entry["sha256"].get<std::string>()};
        if (!f.url.starts_with("http://") && !f.url.starts_with("https://"))
            throw DescribeError(file + ": hosted " + rel + ": \"" + f.url +
                                "\" is not an http:// or https:// address");
        if (!isSha256(f.sha256))
            throw DescribeError(file + ": hosted " + rel +
                                ": \"sha256\" must be 64 lower-case hexadecimal digits");
        out[rel] = f;
    }
    return out;
}

HostedFile fetchHosted(const std::string& url) {
    HostedFile f{url, 0, ""};
    platform::Sha256 digest;
    // Hashes and counts each piece as it arrives, so a large file is never held in memory whole.
    long status = platform::http::get(url, [&](const char* data, size_t n) {
        digest.update(data, n);
        f.size += n;
    });
    // An error page's body has been hashed by now too; throwing here keeps its digest from being
    // taken for the file's.
    if (status < 200 || status > 299)
        throw platform::Error("HTTP " + std::to_string(status) + " from " + platform::redactedUrl(url));
    f.sha256 = digest.hexDigest();
    return f;
}

// An empty result means that both size and digest agree. The message shows the first 16 digits of
// each digest, enough to tell them apart by eye.
std::string hostedMismatch(const std::string& rel, const HostedFile& recorded, const HostedFile& now) {
    if (recorded.size == now.size && recorded.sha256 == now.sha256) return "";
    return rel + ": " + platform::redactedUrl(recorded.url) + " now serves " + formatBytes(now.size) +
           " with SHA-256 " + now.sha256.substr(0, 16) + "..., not the " + formatBytes(recorded.size) +
           " with " + recorded.sha256.substr(0, 16) +
           "... recorded by add: the file changed on its server (check it, then add it again)";
}

}  // namespace pack
