#include "platform/sentry.h"

#include <curl/curl.h>
#include <cxxabi.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <typeinfo>

#include "platform/http.h"
#include "platform/text.h"
#include "platform/url.h"

namespace platform::sentry {
namespace {

constexpr const char* kSdkName = "pemberoak.installer";
constexpr const char* kSdkVersion = "1.0.0";
// A report must never keep the worker busy for long; the exit flush gives it 2 s anyway.
constexpr std::chrono::milliseconds kPostTimeout{5000};

std::string urlPart(CURLU* url, CURLUPart part, CURLUcode* code) {
    char* value = nullptr;
    *code = curl_url_get(url, part, &value, 0);
    std::string out = value ? value : "";
    curl_free(value);
    return out;
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? out.get() : name;
}

std::string randomHex32() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(m);
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return buf;
}

// RFC 3339 in UTC with milliseconds, as the service expects.
std::string timestampNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03lldZ", buf, static_cast<long long>(ms));
    return out;
}

// What lets a pack author act on a report, and nothing else about the player: the release (the
// installer's version and the description address it was built with), the system's name and
// version from os-release, and the language the installer speaks.
void addReleaseAndContext(nlohmann::json& event, const std::string& language) {
    // Release names may not hold "/", "\\" or blanks and stay under 200 characters.
    std::string release = std::string("pemberoak-modpack-installer@") + PEMBEROAK_VERSION + "+";
    for (char c : redactedUrl(PEMBEROAK_RESOURCE_DESCRIPTION_URL)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '%' || u <= ' ' || u == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            release += hex;
        } else {
            release += c;
        }
    }
    event["release"] = release.substr(0, 200);

    // os-release(5): KEY=VALUE lines, values optionally quoted with backslash escapes.
    std::map<std::string, std::string> os;
    std::ifstream file("/etc/os-release");
    if (!file) file.open("/usr/lib/os-release");
    for (std::string line; std::getline(file, line);) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1), out;
        char quote = !value.empty() && (value[0] == '"' || value[0] == '\'') ? value[0] : 0;
        for (size_t i = quote ? 1 : 0; i < value.size(); ++i) {
            if (quote && value[i] == quote) break;
            if (value[i] == '\\' && quote == '"' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        os[line.substr(0, eq)] = out;
    }
    nlohmann::json context = {{"name", os.count("NAME") ? os["NAME"] : "Linux"}};
    std::string version = os.count("VERSION_ID") ? os["VERSION_ID"] : os["VERSION"];
    if (!version.empty()) context["version"] = version;
    event["contexts"] = {{"os", context}};
    event["tags"] = {{"language", language}};
}

struct Envelope {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    unsigned generation;
};

// The process-wide client. It is never destroyed and its worker thread is detached, so that
// neither can hold up the end of the process.
class Client {
public:
    std::optional<std::string> init(const std::string& dsn) {
        std::lock_guard lock(mutex_);
        ++generation_;
        queue_.clear();
        undelivered_ = 0;
        dsn_.reset();
        dsnText_.clear();
        if (dsn.empty()) return std::nullopt;
        std::string reason;
        std::optional<Dsn> parsed = parseDsn(dsn, &reason);
        if (!parsed) return "[Sentry] DsnParseError: " + reason;
        dsn_ = parsed;
        dsnText_ = dsn;
        if (!workerStarted_) {
            std::thread([this] { work(); }).detach();
            workerStarted_ = true;
        }
        return std::nullopt;
    }

    void capture(const std::exception& e, const Extras& extras) {
        std::lock_guard lock(mutex_);
        if (!dsn_) return;
        std::string eventId = randomHex32();
        std::string now = timestampNow();
        nlohmann::json event = {
            {"event_id", eventId},
            {"timestamp", now},
            {"platform", "native"},
            {"level", "error"},
            {"sdk", {{"name", kSdkName}, {"version", kSdkVersion}}},
            {"exception",
             {{"values", nlohmann::json::array({{{"type", demangle(typeid(e).name())},
                                                 {"value", redactedUrlsIn(e.what())}}})}}},
        };
        addReleaseAndContext(event, language_);
        // Nothing the report carries shows an address's secrets: the message, the tags and the
        // log's lines are each looked through once more here.
        for (const auto& [name, value] : extras.tags) event["tags"][name] = redactedUrlsIn(value);
        // Invalid UTF-8 in a message is replaced rather than refused.
        std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        nlohmann::json header = {{"event_id", eventId}, {"sent_at", now}, {"dsn", dsnText_}};
        nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
        std::string attachment;
        if (!extras.attachmentName.empty()) {
            std::string text = redactedUrlsIn(extras.attachment);
            nlohmann::json attachmentItem = {{"type", "attachment"},
                                             {"length", text.size()},
                                             {"filename", extras.attachmentName},
                                             {"content_type", "text/plain"}};
            attachment = attachmentItem.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         "\n" + text + "\n";
        }
        Envelope env;
        env.url = dsn_->envelopeUrl;
        std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + std::string(kSdkName) +
                           "/" + kSdkVersion + ", sentry_key=" + dsn_->publicKey;
        if (!dsn_->secretKey.empty()) auth += ", sentry_secret=" + dsn_->secretKey;
        env.headers = {"Content-Type: application/x-sentry-envelope", auth};
        env.body = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" +
                   item.dump() + "\n" + payload + "\n" + attachment;
        env.generation = generation_;
        queue_.push_back(std::move(env));
        wake_.notify_all();
    }

    void setLanguage(const std::string& tag) {
        std::lock_guard lock(mutex_);
        language_ = tag;
    }

    bool flush(std::chrono::nanoseconds limit) {
        std::unique_lock lock(mutex_);
        if (!dsn_) return true;
        unsigned generation = generation_;
        bool settled = done_.wait_for(
            lock, limit, [&] { return queue_.empty() && !(busy_ && busyGeneration_ == generation); });
        // A report that could not be delivered is not flushed, though nothing is left to wait for.
        return settled && undelivered_ == 0;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Envelope env = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            busyGeneration_ = env.generation;
            lock.unlock();
            bool delivered = false;
            try {
                // No stop token: a report outlives the window's work, and only its time limit ends it.
                http::Response response =
                    http::post(env.url, env.headers, env.body, {.timeout = kPostTimeout});
                delivered = response.status >= 200 && response.status < 300;
            } catch (...) {
                // Not retried: the next flush reports it.
            }
            lock.lock();
            if (!delivered && env.generation == generation_) ++undelivered_;
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Envelope> queue_;
    std::optional<Dsn> dsn_;
    std::string dsnText_;
    std::string language_ = "en";
    unsigned generation_ = 0;
    bool busy_ = false;
    unsigned busyGeneration_ = 0;
    unsigned undelivered_ = 0;  // reports of this generation that did not arrive
    bool workerStarted_ = false;
};

Client& client() {
    static Client* c = new Client;  // deliberately leaked, see Client
    return *c;
}

}  // namespace

std::optional<Dsn> parseDsn(const std::string& dsn, std::string* reason) {
    auto fail = [&](const char* why) {
        *reason = why;
        return std::nullopt;
    };
    size_t sep = dsn.find("://");
    std::string scheme = text::lower(sep == std::string::npos ? "" : dsn.substr(0, sep));
    if (scheme != "http" && scheme != "https") return fail("invalid scheme");

    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, dsn.c_str(), 0);
    if (code == CURLUE_BAD_PORT_NUMBER) return fail("invalid port");
    if (code == CURLUE_NO_HOST) return fail("empty host");
    if (code != CURLUE_OK) return fail("invalid url");

    Dsn out;
    out.publicKey = urlPart(url.get(), CURLUPART_USER, &code);
    if (out.publicKey.empty()) return fail("empty username");
    out.secretKey = urlPart(url.get(), CURLUPART_PASSWORD, &code);
    std::string host = urlPart(url.get(), CURLUPART_HOST, &code);
    if (host.empty()) return fail("empty host");
    std::string port = urlPart(url.get(), CURLUPART_PORT, &code);
    std::string path = urlPart(url.get(), CURLUPART_PATH, &code);

    // The last path segment is the project; anything before it is a prefix kept in front of /api.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash);
    out.projectId = slash == std::string::npos ? path : path.substr(slash + 1);
    if (out.projectId.empty()) return fail("empty project id");
    if (out.projectId.find_first_not_of("0123456789") != std::string::npos) return fail("invalid project id");

    out.envelopeUrl = scheme + "://" + host + (port.empty() ? "" : ":" + port) + prefix + "/api/" +
                      out.projectId + "/envelope/";
    return out;
}

std::optional<std::string> init(const std::string& dsn) { return client().init(dsn); }

void setLanguage(const std::string& tag) { client().setLanguage(tag); }

void captureException(const std::exception& e) { client().capture(e, {}); }

void captureException(const std::exception& e, const Extras& extras) { client().capture(e, extras); }

bool flush(std::chrono::nanoseconds limit) { return client().flush(limit); }

}  // namespace platform::sentry
