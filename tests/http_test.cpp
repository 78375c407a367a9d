/*
 * Exercises the http client end to end: tests start a loopback server, send real requests to it
 * with libcurl behind the calls, and compare what the sink, the server's log and the raised errors
 * show. Two pure functions, the choice of trust sources and of a proxy, are instead checked
 * against tables with a made-up environment lookup. The network tests share a fixture that clears
 * the proxy and certificate variables before a test sets its own. Batch tests hand Transfer
 * objects to getAll, which calls them back as the requests advance; where a batch runs on its own
 * thread, shared records are locked.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/http_status.h"
#include "support/failure.h"
#include "support/kept_transfer.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace http = platform::http;
using testsupport::LoopbackServer;
using testsupport::ScopedEnv;

namespace {

// The body is gathered piece by piece through the sink and returned whatever the status is, so a
// 300 or 307 that is not followed also gives its page. An exception from the request leaves
// through here, and then status stays unwritten.
std::string fetch(const std::string& url, long* status = nullptr) {
    std::string body;
    long code = http::get(url, [&](const char* data, size_t n) { body.append(data, n); });
    if (status) *status = code;
    return body;
}

// The message of the RequestError that fetching url raises ("" when none is raised).
template <typename E = http::RequestError>
std::string failureOf(const std::string& url, const http::Options& options = {}) {
    // What arrives is thrown away, since the text of the failure alone matters. E has to be named
    // by the caller when something other than a RequestError is expected.
    return testsupport::failureOf<E>([&] {
        http::get(
            url, [](const char*, size_t) {}, options);
    });
}

// No proxy or certificate settings leak in from the machine running the tests.
class HttpTest : public ::testing::Test {
protected:
    // Both spellings are cleared because the proxy choice looks at both. As members, these are set
    // before a test body runs and outlive its locals, so a ScopedEnv inside a test nests within
    // them and is undone first.
    ScopedEnv httpProxy{"HTTP_PROXY", nullptr}, httpProxyLower{"http_proxy", nullptr};
    ScopedEnv httpsProxy{"HTTPS_PROXY", nullptr}, httpsProxyLower{"https_proxy", nullptr};
    ScopedEnv noProxy{"NO_PROXY", nullptr}, noProxyLower{"no_proxy", nullptr};
    ScopedEnv allProxy{"ALL_PROXY", nullptr}, allProxyLower{"all_proxy", nullptr};
    // With these cleared, an https request trusts what the usual system places hold, which does
    // not include the test certificate. A test that wants it trusted has to set one of the two.
    ScopedEnv certFile{"SSL_CERT_FILE", nullptr}, certDir{"SSL_CERT_DIR", nullptr};
};

}  // namespace

// Pins the request headers as a server sees them, so that a header added by accident, by the
// client or by a libcurl default, shows up as a difference in the set.
TEST_F(HttpTest, ServesBodyOverHttpWithOnlyTheClientsOwnHeaders) {
    LoopbackServer srv;
    srv.serve("/hello", "hello");
    long status = 0;
    EXPECT_EQ(fetch(srv.url("/hello"), &status), "hello");
    EXPECT_EQ(status, 200);
    ASSERT_EQ(srv.requests(), 1);
    // Held as a value of its own, so the iterators used below do not depend on how long the result
    // of log() lives.
    const httplib::Headers seen = srv.log()[0].headers;

    // A set, so neither the order of the headers nor a repeated name matters to the comparison.
    std::set<std::string> names;
    for (const auto& [name, value] : seen) {
        if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;  // added by the server
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Accept", "Accept-Encoding", "Host", "User-Agent"}));
    // The expected version is asked of the linked libcurl at run time, so the test does not depend
    // on which one is installed.
    EXPECT_EQ(seen.find("User-Agent")->second,
              std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version);
    EXPECT_EQ(seen.find("Accept-Encoding")->second, "gzip");
    EXPECT_EQ(seen.find("Accept")->second, "*/*");  // libcurl's default
}

TEST_F(HttpTest, HttpsVerifiesAgainstSslCertFileAndFailsWithoutIt) {
    LoopbackServer srv(LoopbackServer::Mode::Https);
    srv.serve("/hello", "secure hello");
    {
        // The inner block limits the trust to one fetch. After it the variable is cleared again,
        // and the same address must fail: certificates loaded under the earlier setting may not
        // serve a request made under the later one.
        ScopedEnv trust("SSL_CERT_FILE", testsupport::testCertificate().certFile.c_str());
        EXPECT_EQ(fetch(srv.url("/hello")), "secure hello");
    }
    std::string failure = failureOf(srv.url("/hello"));
    // The start of the message is fixed by the client, so it is compared in full. Of the reason
    // that follows, just the word that tells a certificate failure from a refused connection is
    // required.
    EXPECT_TRUE(failure.starts_with("Get \"" + srv.url("/hello") + "\": ")) << failure;
    EXPECT_NE(failure.find("certificate"), std::string::npos) << failure;
}

TEST_F(HttpTest, HttpsVerifiesAgainstAnyCertificateFileInSslCertDir) {
    LoopbackServer srv(LoopbackServer::Mode::Https);
    srv.serve("/hello", "secure hello");
    // Filed under a name of its own choosing, not under the subject hash.
    testsupport::ScratchDir folder;
    testsupport::writeFile(folder / "my-ca.pem",
                           testsupport::readFile(testsupport::testCertificate().certFile));
    // OpenSSL's own folder lookup goes by subject-hash file names and would miss this file. The
    // fetch therefore passes only when the folder's files are found by listing them.
    ScopedEnv trust("SSL_CERT_DIR", folder.path().c_str());
    EXPECT_EQ(fetch(srv.url("/hello")), "secure hello");
}

// Opens of the files of one folder, by name, as inotify reports them.
class OpenWatch {
public:
    // IN_NONBLOCK is what lets opened() finish: with an empty queue the read fails at once instead
    // of waiting for the next event. Opens made before the watch is added are not reported, so the
    // moment of construction decides what is counted.
    explicit OpenWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify");
    }
    ~OpenWatch() { ::close(fd_); }
    // The files opened since the last call, each with its count of opens (the folder itself aside).
    std::map<std::string, int> opened() {
        std::map<std::string, int> names;
        // Events are read in place through a cast pointer, hence the alignment. A read hands over
        // whole events, never part of one, so nothing has to be carried from one round to the
        // next.
        alignas(inotify_event) char buffer[65536];
        // Reads until the queue is empty. That drains it, which is why a later call reports just
        // the opens made in between.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            // Events vary in size: a fixed header is followed by len bytes of name, padding
            // included. The step to the next event must add both.
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // An event about the watched folder itself carries no name and has len 0. Reading
                // its name would run into the next event.
                if (event->len > 0) ++names[event->name];
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

// The trusted certificates are read when the first https connection is made, each file once
// (a link to a file read already is that file); later connections, single requests or a batch,
// to the same server or another, trust the same store without opening a file again.
TEST_F(HttpTest, LaterConnectionsDoNotReadTheCertificatesAgain) {
    // Two servers on ports of their own, so that the second fetch needs a new connection and
    // handshake and cannot ride on the first one's.
    LoopbackServer first(LoopbackServer::Mode::Https), second(LoopbackServer::Mode::Https);
    first.serve("/hello", "first");
    second.serve("/hello", "second");
    testsupport::ScratchDir folder;
    testsupport::writeFile(folder / "my-ca.pem",
                           testsupport::readFile(testsupport::testCertificate().certFile));
    // The link target is relative and so resolves inside the folder. An open through the link is
    // reported under the name of the file it leads to, so it would raise the count of my-ca.pem.
    std::filesystem::create_symlink("my-ca.pem", folder / "0a1b2c3d.0");  // a subject-hash name
    // The bundle is the folder's own file, as /etc/ssl/certs/ca-certificates.crt is.
    ScopedEnv bundle("SSL_CERT_FILE", (folder / "my-ca.pem").c_str());
    ScopedEnv trust("SSL_CERT_DIR", folder.path().c_str());
    // Set up after the folder is filled; otherwise the opens made by writing the files would be
    // counted too.
    OpenWatch watch(folder.path());

    EXPECT_EQ(fetch(first.url("/hello")), "first");
    // The file can be reached in three ways here: as the bundle, as an entry of the folder and
    // through the link. One open in all means the repeats were recognised before opening, not
    // after reading.
    EXPECT_EQ(watch.opened(), (std::map<std::string, int>{{"my-ca.pem", 1}}));

    EXPECT_EQ(fetch(second.url("/hello")), "second");
    std::vector<testsupport::KeptTransfer> requests{testsupport::KeptTransfer(first.url("/hello")),
                                                    testsupport::KeptTransfer(second.url("/hello"))};
    // The outcome of a batch member is kept in the member itself, so the failures are compared one
    // by one, with an empty text standing for success.
    http::getAll(testsupport::batchOf(requests));
    EXPECT_EQ(requests[0].failure, "");
    EXPECT_EQ(requests[1].failure, "");
    EXPECT_EQ(requests[0].got, "first");
    EXPECT_EQ(requests[1].got, "second");
    // Two single fetches and two batch members make 4, so no request was silently sent twice.
    EXPECT_EQ(first.requests() + second.requests(), 4);
    // The earlier call to opened() drained the queue, so an empty map covers the second fetch and
    // the whole batch.
    EXPECT_EQ(watch.opened(), (std::map<std::string, int>{}));
    // The environment has not changed between the two calls, so they must give equal results.
    EXPECT_EQ(http::detail::processTrust(), http::detail::processTrust());
}

// trustSources takes the lookup as an argument, so the table can describe whole environments
// without touching that of the process, and no fixture is needed.
TEST(TrustSources, EnvironmentReplacesTheUsualPlaces) {
    // The order is part of what is checked, because the first bundle that can be read ends the
    // search. Moving an entry changes which certificates a system with several of these files
    // trusts.
    const std::vector<std::string> usualFiles = {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",
        "/etc/pki/tls/cacert.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
        "/etc/ssl/cert.pem",
    };
    const std::vector<std::string> usualFolders = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> files, folders;
    };
    // Each variable replaces its own list and leaves the other at the usual places. SSL_CERT_DIR
    // is split at colons and empty pieces are dropped: "/a:/b::/c" gives three folders, not four.
    const Case cases[] = {
        {{}, usualFiles, usualFolders},
        {{{"SSL_CERT_FILE", "/x/ca.pem"}}, {"/x/ca.pem"}, usualFolders},
        {{{"SSL_CERT_DIR", "/x/certs"}}, usualFiles, {"/x/certs"}},
        {{{"SSL_CERT_DIR", "/a:/b::/c"}}, usualFiles, {"/a", "/b", "/c"}},
        {{{"SSL_CERT_FILE", "/f"}, {"SSL_CERT_DIR", "/d"}}, {"/f"}, {"/d"}},
    };
    for (const Case& c : cases) {
        // A variable that is not set reads as an empty string, so to trustSources unset and empty
        // look the same.
        auto env = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        http::TrustSources got = http::trustSources(env);
        EXPECT_EQ(got.bundleFiles, c.files);
        EXPECT_EQ(got.folders, c.folders);
    }
}

TEST(TrustSources, FirstReadableBundleAndEveryCertificateFileOfTheFolders) {
    testsupport::ScratchDir dir;
    // Makes a self-signed certificate whose subject is the given name and returns its PEM text,
    // which later serves both as file content and as the text to search for. The name goes into a
    // shell command, so it has to stay a plain word.
    auto makeCertificate = [&](const std::string& name) {
        std::string path = dir / (name + ".pem");
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
            name + " -keyout '" + dir / (name + ".key") + "' -out '" + path + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
        return testsupport::readFile(path);
    };
    const std::string a = makeCertificate("a"), b = makeCertificate("b"), c = makeCertificate("c"),
                      d = makeCertificate("d");
    std::filesystem::create_directories(dir / "bundles/a-folder");
    testsupport::writeFile(dir / "bundles/a.pem", a);
    testsupport::writeFile(dir / "bundles/b.pem", b);
    // Empty but readable, which is not the same as missing: the bundle search ends here too.
    testsupport::writeFile(dir / "bundles/empty.pem", "");
    std::filesystem::create_directories(dir / "certs/nested");
    testsupport::writeFile(dir / "certs/my-ca.pem", c);
    testsupport::writeFile(dir / "certs/again.crt", a);                   // counted once
    testsupport::writeFile(dir / "certs/README", "not a certificate\n");  // skipped
    // Two certificates in one file with other text around them. Both must be found, and the text
    // between them must not spoil either one.
    testsupport::writeFile(dir / "certs/two.pem", "junk\n" + d + "more junk\n" + b);
    testsupport::writeFile(dir / "certs/nested/n.pem", makeCertificate("n"));  // folders are not entered

    struct Case {
        std::vector<std::string> files, folders;
        std::vector<std::string> want;
    };
    // Worked through: the folder holds c, a, d and b, so it gives 4 on its own. With a.pem as the
    // bundle it is still 4, because again.crt repeats a. With empty.pem listed first the result is
    // none, although a.pem comes next, since a bundle that can be read is final even when it holds
    // nothing.
    const Case cases[] = {
        // A missing file and a folder cannot be read; the first that can is the only one used.
        {{dir / "bundles/missing.pem", dir / "bundles/a-folder", dir / "bundles/a.pem",
          dir / "bundles/b.pem"},
         {},
         {a}},
        {{dir / "bundles/empty.pem", dir / "bundles/a.pem"}, {}, {}},
        {{}, {dir / "certs"}, {a, b, c, d}},
        {{dir / "bundles/a.pem"}, {dir / "missing", dir / "certs"}, {a, b, c, d}},
    };
    for (const Case& k : cases) {
        std::string got = http::trustedCertificates({k.files, k.folders});
        size_t count = 0;
        // Counting the markers catches what the search for each wanted text cannot: a duplicate,
        // or a certificate that should have been left out. Together the two checks fix the result
        // except for its order.
        for (size_t at = got.find("-----BEGIN"); at != std::string::npos; at = got.find("-----BEGIN", at + 1))
            ++count;
        EXPECT_EQ(count, k.want.size()) << got;
        for (const std::string& cert : k.want) EXPECT_NE(got.find(cert), std::string::npos);
    }
}

// A store holds the certificates it was built from as they were read, and decodes one only when
// a verification asks for its subject: a certificate issued by one of them verifies (at once, and
// from several threads at the same time), one issued by a stranger does not, and the rest stay
// undecoded. Over https alike: a server whose certificate one of them issued is trusted, one
// whose issuer is a stranger is not.
TEST_F(HttpTest, CertificatesAreDecodedOnlyWhenAVerificationAsksForThem) {
    testsupport::ScratchDir dir;
    // Runs in the scratch folder, so keys and certificates are named by bare file names. A failing
    // command throws and ends the test, as the later steps need its files.
    auto openssl = [&](const std::string& arguments) {
        std::string command = "cd '" + dir.path() + "' && openssl " + arguments + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl " + arguments);
    };
    const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ";
    // Six self-signed certificates. root and stranger become issuers below; the others are there
    // to show that unrelated ones are not decoded.
    for (const std::string name : {"root", "other", "stranger", "a", "b", "c"}) {
        openssl("req -x509 " + newKey + "-subj /CN=" + name + " -keyout " + name + ".key -out " + name +
                ".pem");
    }
    for (const auto& [name, issuer] :
         std::vector<std::pair<std::string, std::string>>{{"leaf", "root"}, {"lost", "stranger"}}) {
        openssl("req -x509 " + newKey + "-subj /CN=" + name + " -addext subjectAltName=IP:127.0.0.1 -CA " +
                issuer + ".pem -CAkey " + issuer + ".key -keyout " + name + ".key -out " + name + ".pem");
    }
    std::filesystem::create_directories(dir / "certs");
    // stranger is left out on purpose, so that lost has no issuer among the trusted certificates.
    for (const std::string name : {"root", "other", "a", "b", "c"}) {
        std::filesystem::copy_file(dir / (name + ".pem"), dir / ("certs/" + name + ".pem"));
    }
    auto load = [&](const std::string& name) {
        std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_file((dir / (name + ".pem")).c_str(), "r"), BIO_free);
        std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                    X509_free);
        if (!cert) throw std::runtime_error("cannot read " + name);
        return cert;
    };
    auto leaf = load("leaf"), lost = load("lost");
    // Both calls must return exactly 1: X509_verify_cert can also return a negative value on
    // error, which a plain truth test would take for success. The context is new on each call, so
    // threads that verify at once share nothing but the store.
    auto verifies = [](const http::TrustStore& store, X509* cert) {
        std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> ctx(X509_STORE_CTX_new(),
                                                                       X509_STORE_CTX_free);
        return X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) == 1 &&
               X509_verify_cert(ctx.get()) == 1;
    };
    // Lists the subjects of the certificates the store has decoded so far. The stack still belongs
    // to the store and is read without a lock, so this is called when no thread is verifying.
    auto held = [](const http::TrustStore& store) {
        std::set<std::string> names;
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
            char name[256];
            X509_NAME_oneline(X509_get_subject_name(X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))),
                              name, sizeof name);
            names.insert(name);
        }
        return names;
    };
    const http::TrustSources sources{{}, {dir / "certs"}};

    // The steps build on one another: a new store has nothing decoded, verifying leaf brings in
    // root alone, the failed search for stranger adds nothing, and the second check of leaf finds
    // root already there without adding it again.
    http::TrustStore store = http::trustStore(sources);
    EXPECT_EQ(held(store), std::set<std::string>{});
    EXPECT_TRUE(verifies(store, leaf.get()));
    EXPECT_EQ(held(store), std::set<std::string>{"/CN=root"});
    EXPECT_FALSE(verifies(store, lost.get()));
    EXPECT_TRUE(verifies(store, leaf.get()));
    EXPECT_EQ(held(store), std::set<std::string>{"/CN=root"});

    // Threads that ask a fresh store for the same certificate at once all find it.
    http::TrustStore shared = http::trustStore(sources);
    // int rather than bool, because vector<bool> packs its elements into shared bits, and threads
    // writing neighbouring results would then race.
    std::vector<int> verified(8, 0);
    {
        // The end of this block joins the threads, so the results and the store are read when no
        // thread works on them any more.
        std::vector<std::jthread> threads;
        for (int& result : verified) threads.emplace_back([&] { result = verifies(shared, leaf.get()); });
    }
    EXPECT_EQ(verified, std::vector<int>(8, 1));
    EXPECT_EQ(held(shared), std::set<std::string>{"/CN=root"});

    // No bundle file: the folder alone is trusted.
    ScopedEnv bundle("SSL_CERT_FILE", (dir / "none.pem").c_str());
    // The bundle variable points at a missing file instead of staying unset: unset would bring
    // back the usual system bundles, and the test would depend on the machine.
    ScopedEnv folder("SSL_CERT_DIR", (dir / "certs").c_str());
    // Serves /hello under the named certificate and fetches it once. The result is the body, which
    // is the name itself, or "failed: " and the message, so one string tells both outcomes apart.
    auto fetchFrom = [&](const std::string& name) {
        httplib::SSLServer server((dir / (name + ".pem")).c_str(), (dir / (name + ".key")).c_str());
        server.Get("/hello", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(name, "text/plain");
        });
        server.set_keep_alive_max_count(1);  // a kept connection would hold the server's stop
        // Bound before the serving thread starts, so the port is known when the address is put
        // together.
        int port = server.bind_to_any_port("127.0.0.1");
        std::jthread serving([&] { server.listen_after_bind(); });
        std::string body;
        std::string failure = testsupport::failureOf<http::RequestError>([&] {
            http::get("https://127.0.0.1:" + std::to_string(port) + "/hello",
                      [&](const char* data, size_t n) { body.append(data, n); });
        });
        // Has to come before the end of the scope: the jthread joins in its destructor and would
        // wait forever for a server that still listens. The failure was caught above, so this line
        // is reached in that case too.
        server.stop();
        return failure.empty() ? body : "failed: " + failure;
    };
    EXPECT_EQ(fetchFrom("leaf"), "leaf");
    std::string stranger = fetchFrom("lost");
    EXPECT_TRUE(stranger.starts_with("failed: ") && stranger.find("certificate") != std::string::npos)
        << stranger;
}

TEST_F(HttpTest, ReusesTheConnectionForTheNextRequest) {
    LoopbackServer srv(LoopbackServer::Mode::Http, LoopbackServer::Connections::KeptAlive);
    srv.serve("/p", "x");
    fetch(srv.url("/p"));
    fetch(srv.url("/p"));
    std::vector<testsupport::LoggedRequest> log = srv.log();
    ASSERT_EQ(log.size(), 2u);
    // The client's port names the connection as seen from the server. Two requests from the same
    // port came over one connection, while a new one would normally have a port of its own.
    EXPECT_EQ(log[0].remotePort, log[1].remotePort);
}

// A response that runs past its Content-Length may spoil its own request at most: the bytes
// beyond it must never be read as the answer to the next request on the same connection.
TEST_F(HttpTest, BytesBeyondTheDeclaredLengthDoNotSpoilTheNextRequest) {
    enum class First { Description, Item };  // fetched whole like the description, or streamed
    // When the surplus bytes reach the client: in one piece with the answer, while the connection
    // lies idle, or after the next request has gone out. The three need different defences, since
    // bytes of the last kind are not there yet when a kept connection is chosen.
    enum class Arrival { WithResponse, BeforeNextRequest, WithNextResponse };
    struct Case {
        std::string label;
        First first;
        std::string extra;
        Arrival arrival;
    };
    const std::string kilobyte(1000, 'x');
    const Case cases[] = {
        {"description, 1000 extra bytes", First::Description, kilobyte, Arrival::WithResponse},
        {"description, 1000 late extra bytes", First::Description, kilobyte, Arrival::BeforeNextRequest},
        {"description, a late stray newline", First::Description, "\n", Arrival::BeforeNextRequest},
        {"item, 1000 extra bytes", First::Item, kilobyte, Arrival::WithResponse},
        {"item, 1000 late extra bytes", First::Item, kilobyte, Arrival::BeforeNextRequest},
        {"item, a late stray newline", First::Item, "\n", Arrival::BeforeNextRequest},
        {"item, a whole second answer", First::Item, LoopbackServer::rawResponse("stray"),
         Arrival::BeforeNextRequest},
        // Sent only once the next request is on its way: no check before reuse can see them.
        {"item, extra bytes ahead of the next answer", First::Item, kilobyte, Arrival::WithNextResponse},
        {"item, a stray newline ahead of the next answer", First::Item, "\n", Arrival::WithNextResponse},
    };
    const std::string declared(1000, 'd'), item = "the item";
    for (const Case& c : cases) {
        // For /first the declared length is 1000 in all cases. WithResponse puts the extra bytes
        // into the same reply, 2000 bytes under a length of 1000; otherwise they are handed over
        // separately, for the server to send later.
        LoopbackServer srv([&](const std::string& path) -> LoopbackServer::RawReply {
            if (path == "/first") {
                if (c.arrival == Arrival::WithResponse)
                    return {LoopbackServer::rawResponse(declared + c.extra, 1000)};
                return {LoopbackServer::rawResponse(declared), c.extra};
            }
            return {LoopbackServer::rawResponse(item)};
        });
        std::string first;
        // The two ways to fetch are both tried, as one returns the whole body and the other passes
        // pieces to a sink, and each has to stop at the declared length.
        if (c.first == First::Description) {
            EXPECT_NO_THROW(first = http::getBody(srv.url("/first"))) << c.label;
        } else {
            EXPECT_NO_THROW(first = fetch(srv.url("/first"))) << c.label;
        }
        EXPECT_EQ(first, declared) << c.label;
        // For WithNextResponse nothing is sent here; the bytes are left to arrive ahead of the
        // next answer.
        if (c.arrival == Arrival::BeforeNextRequest) srv.sendStray();
        // Asked twice: the first request meets the spoiled connection, and the second shows that
        // recovering from it left nothing behind. Neither may fail, so the caller does not notice
        // the trouble.
        for (int i = 0; i < 2; ++i) {
            long status = 0;
            std::string next;
            EXPECT_NO_THROW(next = fetch(srv.url("/next"), &status)) << c.label;
            EXPECT_EQ(next, item) << c.label;
            EXPECT_EQ(status, 200) << c.label;
        }
    }
}

TEST_F(HttpTest, DecodesGzipBody) {
    LoopbackServer srv;
    srv.route("/gz", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(testsupport::gzipEncoded(), "application/octet-stream");
    });
    // The sink gets the unpacked bytes. The header checked below is the other half of the
    // agreement: the client may be sent gzip because it offered it.
    EXPECT_EQ(fetch(srv.url("/gz")), testsupport::gzipDecoded());
    ASSERT_EQ(srv.requests(), 1);
    EXPECT_EQ(srv.log()[0].header("Accept-Encoding"), "gzip");
}

// Adds a server whose routes redirect in known ways, so the tests can say from the path alone how
// many hops follow and where they end. The cleared environment of the base is in place before the
// server is built and until it is gone.
class RedirectTest : public HttpTest {
protected:
    void SetUp() override {
        // /chain/N redirects to /chain/N-1 until /chain/0 answers.
        srv.route(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.matches[1]);
            if (n == 0) {
                res.set_content("arrived", "text/plain");
                return;
            }
            res.status = 302;
            res.set_header("Location", "/chain/" + std::to_string(n - 1));
            res.set_content("redirect page", "text/html");
        });
        // /status/CODE answers CODE, with a Location to /chain/0 unless ?nolocation.
        srv.route(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // The Location is sent with any status asked for, even one that is not a redirect to
            // follow, so the tests can tell whether the client goes by the status or by the header
            // alone.
            if (!req.has_param("nolocation")) res.set_header("Location", "/chain/0");
            res.set_content("status page", "text/plain");
        });
        // A redirect that is well formed but leaves http, for the check that the target's scheme
        // is examined as well as that of the first address.
        srv.route("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", "ftp://127.0.0.1/file");
        });
    }
    LoopbackServer srv;
};

// /chain/9 takes nine redirects, so ten requests, and arrives. /chain/10 gets its tenth redirect
// from /chain/1, and the client gives up there: the message names /chain/0, the address it would
// have asked next.
TEST_F(RedirectTest, FollowsNineRedirectsAndStopsAtTheTenth) {
    EXPECT_EQ(fetch(srv.url("/chain/9")), "arrived");
    EXPECT_EQ(failureOf(srv.url("/chain/10")),
              "Get \"" + srv.url("/chain/0") + "\": stopped after 10 redirects");
}

TEST_F(RedirectTest, FollowsOnlyTheRedirectStatusesThatCarryALocation) {
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    // A status of 300 is handed back with its own page although it carries a Location. A 307 or
    // 308 without one is taken as the final answer, not as a failure, so get returns normally with
    // that status.
    const Case cases[] = {
        {"/status/301", 200, "arrived"},
        {"/status/302", 200, "arrived"},
        {"/status/303", 200, "arrived"},
        {"/status/307", 200, "arrived"},
        {"/status/308", 200, "arrived"},
        {"/status/300", 300, "status page"},
        {"/status/307?nolocation", 307, "status page"},
        {"/status/308?nolocation", 308, "status page"},
    };
    for (const Case& c : cases) {
        long status = 0;
        EXPECT_EQ(fetch(srv.url(c.path), &status), c.body) << c.path;
        EXPECT_EQ(status, c.status) << c.path;
    }
}

TEST_F(RedirectTest, RedirectToAnotherSchemeFails) {
    // The message names the address the redirect led to, not the one that was requested, so the
    // reader sees which hop was refused.
    EXPECT_EQ(failureOf(srv.url("/elsewhere")),
              "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
}

TEST_F(HttpTest, FailureTextsForAddressesThatCannotBeRequested) {
    // An address without a scheme is reported with an empty one in quotes, whether it is empty or
    // a bare word. A bad escape is found while the address is being read, so its message begins
    // with "parse" where the others begin with "Get".
    const std::pair<std::string, std::string> cases[] = {
        {"", "Get \"\": unsupported protocol scheme \"\""},
        {"foo", "Get \"foo\": unsupported protocol scheme \"\""},
        {"ftp://127.0.0.1/x", "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
        {"http://x/%zz", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
        {"http:///x", "Get \"http:///x\": http: no Host in request URL"},
    };
    for (const auto& [url, message] : cases) EXPECT_EQ(failureOf(url), message) << url;
}

// The failure texts word the address without its secrets (user part, password, query values) and
// are otherwise as they always were; the request itself uses the whole address.
TEST_F(HttpTest, FailureTextsShowNoSecretOfTheAddress) {
    LoopbackServer closed(LoopbackServer::Mode::Refusing);
    LoopbackServer srv;
    srv.serve("/x", "body");
    struct Case {
        // The query is added after the address is built, so it includes its question mark.
        std::string userinfo, query;  // of the address
        // A user part of either form shrinks to one "***", which hides whether there was a
        // password. In the query, names stay and values are masked, an empty value stays empty,
        // and a query with no equals sign is masked whole, as it may itself be the secret.
        std::string shownUser, shownQuery;
    } cases[] = {
        {"", "", "", ""},
        {"ghp_S3CRETt0ken", "", "***", ""},
        {"player:S3CRET", "", "***", ""},
        {"", "?access_token=S3CRET&page=2&empty=", "", "?access_token=***&page=***&empty="},
        {"player:S3CRET", "?S3CRET", "***", "?***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userinfo + c.query);
        // A connection that fails.
        std::string failure = failureOf(closed.url("/x", c.userinfo) + c.query);
        EXPECT_TRUE(failure.starts_with("Get \"" + closed.url("/x", c.shownUser) + c.shownQuery + "\": "))
            << failure;
        EXPECT_EQ(failure.find("S3CRET"), std::string::npos) << failure;
        // A status that is given up on, as the description's fetch raises it.
        EXPECT_EQ(http::StatusError(srv.url("/x", c.userinfo) + c.query, 503).what(),
                  "Get \"" + srv.url("/x", c.shownUser) + c.shownQuery + "\": 503 Service Unavailable");
    }
    // The request carries what the address holds.
    std::string query;
    // Notes what the server received. The handler has run by the time fetch returns with the
    // answer, so the text is complete when it is compared.
    srv.route("/q", [&](const httplib::Request& req, httplib::Response& res) {
        query = req.get_param_value("access_token") + " " + req.get_header_value("Authorization");
        res.set_content("ok", "text/plain");
    });
    // The user part is not sent in the address but as a Basic Authorization header, while the
    // query value arrives unmasked.
    EXPECT_EQ(fetch(srv.url("/q", "player:S3CRET") + "?access_token=S3CRET"), "ok");
    EXPECT_EQ(query, "S3CRET Basic cGxheWVyOlMzQ1JFVA==");
}

TEST_F(HttpTest, StalledTransferFailsAfterTheLimit) {
    LoopbackServer srv;
    // Half a body, then silence.
    srv.serve("/mid-body", std::string(1000, 'a') + std::string(1000, 'b'));
    // Sends 1000 of the 2000 declared bytes and then goes quiet with the connection still open, so
    // nothing but the client's own limit can end the wait.
    srv.stall("/mid-body", 1000);
    // No answer at all.
    srv.serve("/before-headers", "late");
    srv.hold("/before-headers");
    const http::Options stall{.stall = std::chrono::seconds(1)};

    std::string received;
    // Caught by hand because the type matters: once part of the body has been handed over, the
    // failure is a BodyError, while silence before any answer, checked below, is a RequestError.
    // The text is the same for both.
    try {
        http::get(
            srv.url("/mid-body"), [&](const char* d, size_t n) { received.append(d, n); }, stall);
        ADD_FAILURE() << "no failure";
    } catch (const http::BodyError& e) {
        EXPECT_EQ(std::string(e.what()), "Get \"" + srv.url("/mid-body") + "\": no data received for 1 s");
    }
    // The bytes that came before the silence did reach the sink, so a caller has to expect a
    // partial body along with the failure.
    EXPECT_EQ(received.size(), 1000u);
    // Nothing arrived at all: the request itself failed.
    EXPECT_EQ(failureOf(srv.url("/before-headers"), stall),
              "Get \"" + srv.url("/before-headers") + "\": no data received for 1 s");
}

// In a batch, a stalled transfer fails alone with the stall text; the others arrive whole.
TEST_F(HttpTest, StalledTransferInABatchFailsAlone) {
    LoopbackServer srv;
    srv.serve("/stall", std::string(2000, 'a'));
    srv.stall("/stall", 1000);  // the server's stop lets it go
    srv.route(R"(/ok/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // Each path answers with its own digit, so bytes that end up with the wrong member of the
        // batch show in the comparison.
        res.set_content(std::string(30000, req.matches[1].str()[0]), "application/octet-stream");
    });
    std::vector<testsupport::KeptTransfer> requests;
    for (const char* path : {"/ok/1", "/stall", "/ok/2", "/ok/3"}) requests.emplace_back(srv.url(path));
    // The stall limit is given once for the batch but runs for each transfer separately: the one
    // that goes quiet fails, and the call itself returns normally.
    http::getAll(testsupport::batchOf(requests), {.stall = std::chrono::seconds(1)});
    std::vector<std::string> failures;
    for (const auto& r : requests) failures.push_back(r.failure);
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "", "Get \"" + srv.url("/stall") + "\": no data received for 1 s", "", ""}));
    EXPECT_EQ(requests[0].got, std::string(30000, '1'));
    EXPECT_EQ(requests[1].got.size(), 1000u);
    EXPECT_EQ(requests[2].got, std::string(30000, '2'));
    EXPECT_EQ(requests[3].got, std::string(30000, '3'));
}

// Requests put back for a retry start again once their time has come. A slot that comes free
// with several of them due takes the first in list order, whichever was put back first or waited
// less: here 2 was put back before 0 and with the earlier time, and still 0 goes first.
TEST_F(HttpTest, RequestsPutBackStartAgainOnceDueFirstInListOrder) {
    using Clock = std::chrono::steady_clock;
    LoopbackServer srv;
    for (const char* n : {"0", "1", "2", "3", "4"}) srv.serve(std::string("/") + n, n);
    // The held answers are what makes the order certain: a slot is freed when the test releases
    // it, not when the network happens to be quick.
    for (const char* held : {"/0", "/3", "/4"}) srv.hold(held);
    // getAll runs on a thread of its own here, so the records it writes through the callbacks are
    // locked while it is running.
    struct Record {
        std::mutex mutex;
        std::vector<size_t> starts;
        std::map<size_t, Clock::time_point> putBack;
    } record;
    // Request i tells each start; the first answers of 0 and 2 are tried again 2 s later: long
    // after the slot of each has taken the next request (3, then 4), which the server holds until
    // both waits are over.
    class PutBack final : public http::Transfer {
    public:
        PutBack(std::string url, size_t i, Record& record) : url_(std::move(url)), i_(i), record_(record) {}
        const std::string& url() const override { return url_; }
        Setup start() override {
            std::lock_guard lock(record_.mutex);
            record_.starts.push_back(i_);
            return {};
        }
        void body(const char*, size_t) override {}
        // putBack doubles as the mark of a first try: 0 and 2 are entered at their first end and
        // put back, and at the second end the entry is found and they are done. The time is stored
        // and passed on in one expression, so the test compares with the very moment getAll was
        // given.
        Next end(std::exception_ptr failure) override {
            EXPECT_FALSE(failure) << i_;
            std::lock_guard lock(record_.mutex);
            if ((i_ != 0 && i_ != 2) || record_.putBack.count(i_)) return Next::done();
            return Next::retryAt(record_.putBack[i_] = Clock::now() + std::chrono::seconds(2));
        }

    private:
        std::string url_;
        size_t i_;
        Record& record_;
    };
    std::vector<PutBack> requests;
    for (size_t i = 0; i < 5; ++i) requests.emplace_back(srv.url("/" + std::to_string(i)), i, record);
    // The pointers are taken after the vector is complete, because adding an element can move the
    // earlier ones to new memory.
    std::vector<http::Transfer*> transfers;
    for (PutBack& r : requests) transfers.push_back(&r);
    std::mutex& mutex = record.mutex;
    std::map<size_t, Clock::time_point>& putBack = record.putBack;
    // Two slots: 0 and 1 start, 1 ends and 2 takes its place, 2 is put back and 3 takes over. Now
    // 0 and 3 are both held and the wait below ends.
    std::jthread run([&] { http::getAll(transfers, {}, 2); });
    // 0 ends once 2 has been put back and 3 has taken its slot.
    EXPECT_TRUE(testsupport::waitUntil([&] { return srv.waiting("/0") && srv.waiting("/3"); }));
    srv.release("/0");
    // All three must hold before the release: both requests are put back, 4 fills the second slot,
    // and the later of the two times has passed. The size is tested first, since the square
    // brackets would otherwise add an entry for a request not yet put back.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return putBack.size() == 2 && srv.waiting("/4") && Clock::now() > std::max(putBack[0], putBack[2]);
    }));
    srv.release("/3");
    srv.release("/4");
    // After the join no other thread touches the record, so it is read without the lock.
    run.join();
    // The five first tries come in list order, as a request still waiting for its time does not
    // hold up those after it. Then come the two retries, 0 before 2, which makes 7 requests.
    EXPECT_EQ(record.starts, (std::vector<size_t>{0, 1, 2, 3, 4, 0, 2}));
    EXPECT_EQ(srv.requests(), 7);
}

// Each request of a batch is told of its steps in order (start, head, body, end) and says at its
// end what comes next: done, again at a time, or a stop of the requests after it.
TEST_F(HttpTest, ATransferIsToldOfEachStepAndSaysWhatComesNext) {
    LoopbackServer srv;
    for (const char* n : {"a", "b", "c", "d"}) srv.serve(std::string("/") + n, std::string(3, n[0]));
    std::vector<std::string> log;
    class Recorded final : public http::Transfer {
    public:
        Recorded(std::string url, std::string name, std::vector<std::string>& log, std::vector<Next> ends)
            : url_(std::move(url)), name_(std::move(name)), log_(log), ends_(std::move(ends)) {}
        const std::string& url() const override { return url_; }
        Setup start() override {
            log_.push_back("start " + name_);
            return {};
        }
        void head(const http::ResponseHead& head) override {
            log_.push_back("head " + name_ + " " + std::to_string(head.status));
        }
        void body(const char* data, size_t size) override {
            log_.push_back("body " + name_ + " " + std::string(data, size));
        }
        // Answers with the next prepared outcome and drops it, so the list needs one entry for
        // each time the request will end. b has two because it runs twice.
        Next end(std::exception_ptr failure) override {
            log_.push_back(std::string(failure ? "failed " : "end ") + name_);
            Next next = ends_.front();
            ends_.erase(ends_.begin());
            return next;
        }

    private:
        std::string url_, name_;
        std::vector<std::string>& log_;
        std::vector<Next> ends_;
    };
    using Next = http::Transfer::Next;
    auto now = std::chrono::steady_clock::now();
    Recorded a(srv.url("/a"), "a", log, {Next::done()});
    // The time has already come when b is put back, so it starts again at once and goes ahead of
    // c, which stands later in the list.
    Recorded b(srv.url("/b"), "b", log, {Next::retryAt(now), Next::done()});
    // The number is a position in the list, counted from 0: from 3 on nothing is started, which
    // here means d.
    Recorded c(srv.url("/c"), "c", log, {Next::stopFrom(3)});
    Recorded d(srv.url("/d"), "d", log, {Next::done()});
    // With one slot the requests cannot overlap, so the steps form one fixed sequence that can be
    // compared as a whole.
    http::getAll({&a, &b, &c, &d}, {}, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "head a 200", "body a aaa", "end a",  //
                                             "start b", "head b 200", "body b bbb", "end b",  //
                                             "start b", "head b 200", "body b bbb", "end b",  //
                                             "start c", "head c 200", "body c ccc", "end c"}));
    // One for a, two for b and one for c. d has not been sent at all, rather than sent and
    // ignored.
    EXPECT_EQ(srv.requests(), 4);
}

TEST_F(HttpTest, TlsHandshakeHasALimitOfItsOwn) {
    // Connections are accepted (by the system) but never answered: the handshake never ends.
    LoopbackServer silent(LoopbackServer::Mode::Silent);
    std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
    http::Options limits;
    // Just this limit is changed, so the message must come from the handshake's own clock and not
    // from the stall limit.
    limits.handshake = std::chrono::seconds(1);
    EXPECT_EQ(failureOf(url, limits), "Get \"" + url + "\": TLS handshake timed out after 1 s");
}

TEST_F(HttpTest, SlowTransferFailsAfterTheLimit) {
    LoopbackServer srv;
    // A byte every 20 ms for 10 s: never silent, far below the rate.
    srv.route("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](size_t offset, httplib::DataSink& sink) {
                                             // When the pause reports false, the provider gives up
                                             // and ends the response, so the server need not wait
                                             // out the full 10 s once the client has left.
                                             if (!srv.pause(std::chrono::milliseconds(20))) return false;
                                             sink.write("t", 1);
                                             // The offset counts the bytes already sent, so the
                                             // 500th byte is the last one.
                                             if (offset + 1 >= 500) sink.done();
                                             return true;
                                         });
    });
    srv.serve("/brisk", std::string(2000000, 'b'));
    http::Options limits;
    // At 50 bytes a second the trickle stays under the 1024 of the message, yet it is never quiet
    // for long, so a stall limit would not catch it. One window of 1 s is enough to fail it.
    limits.slowWindow = std::chrono::seconds(1);
    std::string received;
    try {
        http::get(
            srv.url("/trickle"), [&](const char* d, size_t n) { received.append(d, n); }, limits);
        ADD_FAILURE() << "no failure";
    } catch (const http::BodyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Get \"" + srv.url("/trickle") + "\": less than 1024 bytes a second received for 1 s");
    }
    // What arrived before the limit was passed on as it came, not held back until the transfer was
    // judged.
    EXPECT_FALSE(received.empty());
    // A brisk transfer is not slow, whatever its length.
    limits.slowWindow = std::chrono::seconds(3);
    std::string brisk;
    http::get(
        srv.url("/brisk"), [&](const char* d, size_t n) { brisk.append(d, n); }, limits);
    EXPECT_EQ(brisk.size(), 2000000u);
}

TEST_F(HttpTest, CancelRequestAbortsTransfer) {
    LoopbackServer srv;
    srv.route("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            if (!srv.pause(std::chrono::milliseconds(20))) return false;
            return sink.write("chunk", 5);
        });
    });
    std::stop_source stop;
    // The stop is requested from inside the sink, when the first piece arrives, so the transfer is
    // certainly under way. The response has no end of its own; the call can return only by
    // noticing the request, and it reports Cancelled instead of a failed request.
    EXPECT_THROW(http::get(srv.url("/endless"), [&](const char*, size_t) { stop.request_stop(); },
                           {.stop = stop.get_token()}),
                 platform::Cancelled);
}

TEST_F(HttpTest, SinkFailureTravelsUnchanged) {
    LoopbackServer srv;
    srv.serve("/x", "x");
    // The sink is called from within libcurl, a C library that an exception must not unwind
    // through. It has to be kept and raised again from get with its type intact, so a caller can
    // tell its own failure from one of the network.
    EXPECT_THROW(http::get(srv.url("/x"), [](const char*, size_t) { throw std::logic_error("sink"); }),
                 std::logic_error);
}

TEST_F(HttpTest, TwoThreadsRequestAtOnce) {
    LoopbackServer srv;
    srv.serve("/n", std::string(100000, 'n'));
    srv.route("/report", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_content(req.get_header_value("X-Kind") + ":" + req.body, "text/plain");
    });
    // Both threads count in it, so it is atomic. The posting thread only counts and leaves the
    // checking to the main thread.
    std::atomic<int> good{0};
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i) {
            // The answer repeats the header and the body that were sent, so a mix-up between the
            // two threads' requests would show in the text and not merely in the status.
            http::Response r = http::post(srv.url("/report"), {"X-Kind: event"}, "body",
                                          {.timeout = std::chrono::seconds(10)});
            if (r.status == 201 && r.body == "event:body") ++good;
        }
    });
    for (int i = 0; i < 20; ++i) {
        if (fetch(srv.url("/n")).size() == 100000) ++good;
    }
    poster.join();
    // 20 posts and 20 fetches. A lower number means that some answer was wrong while the threads
    // overlapped.
    EXPECT_EQ(good.load(), 40);
}

TEST_F(HttpTest, RequestGoesThroughProxyFromEnvironment) {
    LoopbackServer proxy;
    // A forward proxy for plain http receives the absolute address in the request line.
    proxy.route(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("via proxy", "text/plain");
    });
    LoopbackServer direct;
    direct.serve("/d", "direct");

    // The value has no scheme and is still accepted, as an http proxy.
    ScopedEnv env("HTTP_PROXY", ("127.0.0.1:" + std::to_string(proxy.port())).c_str());
    // Names under .invalid are reserved and do not resolve, so this answer can have come only by
    // way of the proxy, which has to be given the name unresolved.
    EXPECT_EQ(fetch("http://pemberoak.invalid/pack/x.jar"), "via proxy");
    EXPECT_EQ(fetch(direct.url("/d")), "direct");  // loopback is never proxied
    // Just the first of the two fetches reached the proxy. Its log holds the whole address as the
    // path, which is how a proxy learns where a plain http request is meant to go.
    ASSERT_EQ(proxy.requests(), 1);
    EXPECT_EQ(proxy.log()[0].path, "http://pemberoak.invalid/pack/x.jar");
}

// proxyFor gets its environment through a lookup, as trustSources does, so each row is complete in
// itself. An empty result means a direct connection.
TEST(ProxyChoice, Table) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string url;
        std::string proxy;
    };
    const std::string P = "http://proxy:3128", Q = "http://other:8080";
    const Case cases[] = {
        {{}, "http://example.com/", ""},
        {{{"HTTP_PROXY", P}}, "http://example.com/", P},
        {{{"http_proxy", P}}, "http://example.com/", P},
        {{{"HTTP_PROXY", P}, {"http_proxy", Q}}, "http://example.com/", P},
        {{{"HTTP_PROXY", ""}, {"http_proxy", Q}}, "http://example.com/", Q},
        {{{"HTTPS_PROXY", P}, {"https_proxy", Q}}, "https://example.com/", P},
        {{{"https_proxy", Q}}, "https://example.com/", Q},
        {{{"HTTP_PROXY", P}}, "https://example.com/", ""},
        {{{"HTTPS_PROXY", P}}, "http://example.com/", ""},
        {{{"HTTP_PROXY", "proxy:3128"}}, "http://example.com/", P},
        {{{"HTTPS_PROXY", "socks5://s:1080"}}, "https://example.com/", "socks5://s:1080"},
        // Loopback addresses never go through a proxy.
        {{{"HTTP_PROXY", P}}, "http://localhost:8080/", ""},
        {{{"HTTP_PROXY", P}}, "http://127.0.0.1/", ""},
        {{{"HTTP_PROXY", P}}, "http://127.10.20.30:99/", ""},
        {{{"HTTP_PROXY", P}}, "http://[::1]:80/", ""},
        {{{"HTTP_PROXY", P}}, "http://128.0.0.1/", P},
        // Exceptions.
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "*"}}, "http://example.com/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com"}}, "http://example.com/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com"}}, "http://cdn.example.com/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com"}}, "http://notexample.com/", P},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", ".example.com"}}, "http://example.com/", P},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", ".example.com"}}, "http://a.example.com/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "*.example.com"}}, "http://a.example.com/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", " other.org , EXAMPLE.com "}}, "http://Example.COM/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com:8080"}}, "http://example.com:8080/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com:8080"}}, "http://example.com/", P},
        {{{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com:443"}}, "https://example.com/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.1.2.3/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.1.2.3/", P},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "192.168.1.5"}}, "http://192.168.1.5/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "2001:db8::/32"}}, "http://[2001:db8::7]/", ""},
        {{{"HTTP_PROXY", P}, {"NO_PROXY", "example.com"}, {"no_proxy", "*"}}, "http://other.org/", P},
        {{{"HTTP_PROXY", P}, {"no_proxy", "other.org"}}, "http://other.org/", ""},
    };
    for (const Case& c : cases) {
        auto env = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        // The label spells out the address and the variables, since the rows have no names and a
        // failure would otherwise not say which one it was.
        std::string label = c.url;
        for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
        EXPECT_EQ(http::proxyFor(c.url, env), c.proxy) << label;
    }
}
