/*
 * Sorts HTTP status codes into success or not and puts them into words, for error messages and log
 * lines alike. StatusError takes its wording from statusText, so a code reads the same wherever it
 * is reported.
 */
#include "platform/http_status.h"

#include <map>

#include "platform/http.h"
#include "platform/url.h"

namespace platform::http {

// Both ends count: 200 and 299 pass, 199 and 300 do not, so a redirect or a 304 is no success.
bool success(long status) { return status >= 200 && status <= 299; }

// The table is built once, on the first call, which C++ guards against concurrent callers; it is
// const from then on, so lookups need no lock.
std::string statusText(long status) {
    // The phrases of the HTTP specification's status codes (RFC 9110, and 429 from RFC 6585).
    static const std::map<long, const char*> phrases = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {426, "Upgrade Required"},
        {429, "Too Many Requests"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    auto found = phrases.find(status);
    std::string code = std::to_string(status);
    // A code outside the table, such as 306 or 418, comes back as its bare digits, so the result
    // is never empty.
    return found == phrases.end() ? code : code + " " + found->second;
}

StatusError::StatusError(const std::string& url, long status)
    : Error("Get " + quoted(redactedUrl(url)) + ": " + statusText(status)) {
    // Unlike the message, which holds the redacted address, this call is handed url just as the
    // caller gave it.
    noteAnswer(status, url);
}

}  // namespace platform::http
