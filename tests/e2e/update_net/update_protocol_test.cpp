// The update protocol over real HTTPS: run by run-in-netns.sh, which provides the server, the
// test CA in the system trust bundle and the names updates.parvell.test and wrong.test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "update/curl_http_client.h"
#include "update/fixtures.h"
#include "update/signature.h"
#include "update/updater.h"

namespace parvell::update {
namespace {

namespace fs = std::filesystem;

// The platforms.json case offers linux-x86_64 and no entry that mentions app, so the match there
// has to succeed on the first two fields alone.
const Platform kLinux{"linux", "x86_64", "app"};
constexpr const char* kBase = "https://updates.parvell.test";

// One key, one package and one signature serve the whole suite, while each test publishes the
// manifests it needs into the folder that the server hands out. Names such as single.json are
// reused between tests, so a test must publish its file before it calls check() and must not count
// on what another one left there.
class NetTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the key needs its folder, sign() reads the package from disk
  // and so needs it written first, and single_manifest() needs the signature. A failed ASSERT
  // returns from this function at once and leaves the later members unset.
  static void SetUpTestSuite() {
    const char* root = std::getenv("UPDATE_NET_ROOT");
    ASSERT_NE(root, nullptr) << "run me through run-in-netns.sh";
    root_ = root;
    keys_ = new testing::TempDir();
    key_ = new testing::ReleaseKey(keys_->path(), "release");
    ASSERT_TRUE(key_->ok());
    // 3 << 20 is 3,145,728 bytes, enough to arrive in more than one chunk, which the download test
    // asserts. The fixed seed gives the same bytes on every run.
    std::string package(3 << 20, '\0');
    std::mt19937 rng(42);
    for (char& c : package) c = static_cast<char>(rng());
    package_ = package;
    testing::write_file(root_ / "parvell-1.4.0.tar.gz", package_);
    // The signature carries the version as well as the bytes. DownloadFailures relies on this when
    // it announces 1.4.1 with this same signature.
    signature_ = key_->sign(root_ / "parvell-1.4.0.tar.gz", "version:1.4.0");
    ASSERT_FALSE(signature_.empty());
  }
  // Reverse order of creation: the key was made inside the folder that keys_ owns. Both pointers
  // start as nullptr, so this also works when the setup stopped before creating them.
  static void TearDownTestSuite() {
    delete key_;
    delete keys_;
  }

  // Replaces an earlier file of the same name; the download test rewrites latest.json for each of
  // its cases.
  static void publish(const std::string& name, const std::string& body) {
    testing::write_file(root_ / name, body);
  }
  // The parts are joined as plain text without JSON escaping, so neither the URL nor the signature
  // may contain a quote, a backslash or a line break.
  static std::string single_manifest(const std::string& package_url) {
    return R"({"version":"1.4.0","pub_date":"2024-05-01T10:00:00Z","url":")" + package_url +
           R"(","signature":")" + signature_ + R"("})";
  }

  // Builds an updater for an installed 1.0.0, so that the published 1.4.0 counts as newer. The
  // results of parse and create are dereferenced directly, so endpoints must be valid URLs and the
  // settings acceptable. The tweak runs last and can therefore override the endpoints and the key
  // too.
  static Updater updater(std::vector<std::string> endpoints,
                         const std::function<void(Settings&)>& tweak = {}) {
    Settings s;
    for (const auto& e : endpoints) s.endpoints.push_back(*Url::parse(e));
    s.pubkey = key_->pubkey();
    if (tweak) tweak(s);
    return *Updater::create(std::move(s), *SemVer::parse("1.0.0"), kLinux,
                            std::make_shared<CurlHttpClient>());
  }

  static inline fs::path root_;
  // Held by pointer because both are created in SetUpTestSuite, after the environment has been
  // checked, and not during static initialization.
  static inline testing::TempDir* keys_ = nullptr;
  static inline testing::ReleaseKey* key_ = nullptr;
  static inline std::string package_;
  static inline std::string signature_;
};

// Flattens the three results of a check into one string that a table row can state: a failure, no
// update, or a release with its version and URL. The error test has to come first, since a failed
// result has no optional to look into.
std::string outcome(const Result<std::optional<Release>>& r) {
  if (!r.ok()) return "error " + r.error();
  if (!r->has_value()) return "none";
  return "release " + (*r)->version + " " + (*r)->download_url.text;
}

// A 204 means no update, and a failed connection moves on to the next endpoint. When the first
// endpoint refuses the connection and the second answers 404, the reported error is the refused
// connection and not the text that a lone 404 gives.
TEST_F(NetTest, CheckFollowsTheEndpointRules) {
  publish("invalid.json", "{\"version\": 1.4.0");
  publish("single.json", single_manifest(std::string(kBase) + "/parvell-1.4.0.tar.gz"));
  // The darwin entry comes first, so taking the first entry instead of the matching one would give
  // mac.tar.gz and fail the case.
  publish("platforms.json",
          R"({"version":"1.4.0","platforms":{
                "darwin-x86_64":{"url":"https://updates.parvell.test/mac.tar.gz","signature":"s"},
                "linux-x86_64":{"url":"https://updates.parvell.test/parvell-1.4.0.tar.gz",
                                "signature":")" +
              signature_ + R"("}}})");
  // The connection to port 9 is expected to fail, which stands for an endpoint that is down.
  const std::string refused = "https://updates.parvell.test:9/latest.json";
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string expected;  // full outcome, or a prefix ending in "..."
  };
  const Case cases[] = {
      {"204", {std::string(kBase) + "/status/204"}, "none"},
      {"404",
       {std::string(kBase) + "/status/404"},
       "error Could not fetch a valid release JSON from the remote"},
      {"refused, then 404",
       {refused, std::string(kBase) + "/status/404"},
       "error error sending request for url (" + refused +
           "): Failed to connect to "
           "updates.parvell.test port 9..."},
      {"refused, then 204", {refused, std::string(kBase) + "/status/204"}, "none"},
      {"invalid JSON",
       {std::string(kBase) + "/invalid.json"},
       "error [json.exception.parse_error.101] parse error..."},
      {"single-platform manifest",
       {std::string(kBase) + "/single.json"},
       "release 1.4.0 https://updates.parvell.test/parvell-1.4.0.tar.gz"},
      {"multi-platform fallback",
       {std::string(kBase) + "/platforms.json"},
       "release 1.4.0 https://updates.parvell.test/parvell-1.4.0.tar.gz"},
      {"untrusted certificate",
       {"https://updates.parvell.test:4443/single.json"},
       "error error sending request for url (https://updates.parvell.test:4443/single.json): SSL "
       "certificate problem: self-signed certificate"},
      {"certificate for another name",
       {"https://wrong.test/single.json"},
       "error error sending request for url (https://wrong.test/single.json): SSL: no "
       "alternative certificate subject name matches target host name 'wrong.test'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = outcome(updater(c.endpoints).check());
    // Cuts off the three dots and compares the rest as a prefix: "parse error..." accepts whatever
    // follows "parse error". This suits library messages whose tail holds details such as a
    // position or a duration.
    if (c.expected.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Uses the same two addresses that fail in the endpoint test and sets one flag for each, so a
// release here shows that this flag alone lifts the check in question.
TEST_F(NetTest, DangerousSettingsLiftTheirCheck) {
  publish("single.json", single_manifest(std::string(kBase) + "/parvell-1.4.0.tar.gz"));
  EXPECT_EQ(outcome(updater({"https://wrong.test/single.json"},
                            [](Settings& s) { s.dangerous_accept_invalid_hostnames = true; })
                        .check()),
            "release 1.4.0 https://updates.parvell.test/parvell-1.4.0.tar.gz");
  EXPECT_EQ(outcome(updater({"https://updates.parvell.test:4443/single.json"},
                            [](Settings& s) { s.dangerous_accept_invalid_certs = true; })
                        .check()),
            "release 1.4.0 https://updates.parvell.test/parvell-1.4.0.tar.gz");
}

TEST_F(NetTest, DownloadsWithAndWithoutContentLength) {
  struct Case {
    const char* name;
    std::string url;
    // The length that the started callback should receive; nullopt when the server declares none.
    std::optional<std::uint64_t> announced;
    bool warning;
  };
  const Case cases[] = {
      {"Content-Length", std::string(kBase) + "/parvell-1.4.0.tar.gz", package_.size(), false},
      {"no Content-Length", std::string(kBase) + "/nolength/parvell-1.4.0.tar.gz", std::nullopt,
       false},
      {"plain http", "http://updates.parvell.test/parvell-1.4.0.tar.gz", package_.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case and before the updater, so the warning count below covers one
    // check and one download.
    testing::CapturedLog log;
    publish("latest.json", single_manifest(c.url));
    const Updater u = updater({std::string(kBase) + "/latest.json"});
    auto release = u.check();
    ASSERT_TRUE(release.ok() && release->has_value()) << outcome(release);

    // The outer optional tells whether the callback ran, the inner one whether a length was
    // announced. Without a length, started holds an engaged nullopt, which differs from never
    // having been called.
    std::optional<std::optional<std::uint64_t>> started;
    std::uint64_t received = 0;
    std::size_t chunks = 0;
    bool finished = false;
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> n) { started = n; };
    progress.chunk = [&](std::size_t n) {
      received += n;
      ++chunks;
    };
    progress.finished = [&] { finished = true; };
    auto bytes = u.download(**release, progress);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // Compared inside EXPECT_TRUE, so a mismatch does not print 3 MiB of binary data.
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == package_);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, c.announced);
    EXPECT_EQ(received, package_.size());
    EXPECT_GT(chunks, 1u);
    EXPECT_TRUE(finished);

    const auto lines = log.lines(kLogTarget);
    const std::string warning =
        "WARN the update download URL " + c.url + " does not use the `https` protocol";
    // Plain http still delivers the package, but the warning must appear exactly once; for the
    // https cases it must not appear at all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), c.warning ? 1 : 0);
  }
}

// In each case the manifest itself is good, so check() succeeds and the failure belongs to
// download(). The last row announces 1.4.1 over a package signed for 1.4.0, and the error names
// both versions.
TEST_F(NetTest, DownloadFailures) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string error;
  };
  const Case cases[] = {
      {"missing package", single_manifest(std::string(kBase) + "/gone.tar.gz"),
       "`Download request failed with status: 404 Not Found`"},
      // Refused by its declared length when the headers arrive, not by the stall limit later:
      // the server sends no byte of the body.
      {"declared larger than the limit",
       single_manifest(std::string(kBase) + "/huge-silent.tar.gz"),
       "the update package is larger than the largest accepted size of " +
           std::to_string(default_max_package_bytes()) + " bytes"},
      {"signed for another version",
       R"({"version":"1.4.1","url":"https://updates.parvell.test/parvell-1.4.0.tar.gz",
           "signature":")" +
           signature_ + R"("})",
       signed_version_mismatch("1.4.0", "1.4.1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("failing.json", c.manifest);
    const Updater u = updater({std::string(kBase) + "/failing.json"});
    auto release = u.check();
    ASSERT_TRUE(release.ok() && release->has_value()) << outcome(release);
    auto bytes = u.download(**release);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.error);
  }
}

// The flag decides about a redirect that leaves https: the same address is refused without it and
// followed with it. The endless answer has to end with the size error, as waiting for its end
// would never finish.
TEST_F(NetTest, RedirectsStayOnHttpsAndManifestsAreBounded) {
  publish("plain.json", single_manifest(std::string(kBase) + "/parvell-1.4.0.tar.gz"));
  struct Case {
    const char* name;
    std::string endpoint;
    bool insecure_allowed;
    std::string outcome;  // "release" or the start of the error
  };
  const Case cases[] = {
      {"https to https", std::string(kBase) + "/redirect/https/plain.json", false, "release"},
      {"https to http", std::string(kBase) + "/redirect/http/plain.json", false,
       "error error sending request for url (" + std::string(kBase) +
           "/redirect/http/plain.json): refused a redirect from https to http"},
      {"https to http, allowed", std::string(kBase) + "/redirect/http/plain.json", true, "release"},
      {"endless manifest", std::string(kBase) + "/endless", false,
       "error " + std::string(kManifestTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Updater u = updater({c.endpoint}, [&](Settings& s) {
      s.dangerous_insecure_transport_protocol = c.insecure_allowed;
    });
    auto release = u.check();
    EXPECT_EQ(outcome(release).substr(0, c.outcome.size()), c.outcome) << outcome(release);
  }
}

// A reader whose memory runs out: the transfer ends with an error, the process goes on.
class Exhausted final : public HttpBodyReader {
 public:
  // Picks the callback that throws: true fails in on_head, false lets the head through and fails
  // on the first chunk of the body.
  explicit Exhausted(bool in_head) : in_head_(in_head) {}
  Next on_head(const HttpResponseHead&) override {
    if (in_head_) throw std::bad_alloc();
    return Next::ReadBody;
  }
  Status on_chunk(std::span<const std::uint8_t>) override { throw std::bad_alloc(); }

 private:
  bool in_head_;
};

// libcurl is a C library, and an exception must not unwind through its frames. The client
// therefore has to catch it inside the callback and return it as the error of the transfer.
TEST_F(NetTest, AllocationFailuresInCallbacksEndOnlyTheTransfer) {
  // Shared by both rounds, so the second also shows that the client still works after a failed
  // transfer.
  CurlHttpClient client;
  for (bool in_head : {true, false}) {
    SCOPED_TRACE(in_head ? "head" : "body");
    HttpRequest request;
    request.url = std::string(kBase) + "/parvell-1.4.0.tar.gz";
    Exhausted reader(in_head);
    auto head = client.get(request, reader);
    ASSERT_FALSE(head.ok());
    // The head is judged as soon as the headers are in.
    EXPECT_EQ(head.error(), in_head ? "could not read the response headers: std::bad_alloc"
                                    : "could not read the response body: std::bad_alloc");
  }
}

// Reads a small answer whole.
class Collect final : public HttpBodyReader {
 public:
  Next on_head(const HttpResponseHead&) override { return Next::ReadBody; }
  // The empty Status reports success and lets the transfer go on.
  Status on_chunk(std::span<const std::uint8_t> c) override {
    body.append(reinterpret_cast<const char*>(c.data()), c.size());
    return {};
  }
  std::string body;
};

// The server sends half of the package, 1,572,864 bytes, and then falls silent. The two-second
// limit has to end the transfer, and the bytes that came before it must already have reached the
// reader.
TEST_F(NetTest, StalledTransferFailsAfterTheStallLimit) {
  CurlHttpClient client;
  HttpRequest request;
  request.url = std::string(kBase) + "/stall/parvell-1.4.0.tar.gz";
  request.stall_limit = std::chrono::seconds(2);
  Collect body;
  auto head = client.get(request, body);
  ASSERT_FALSE(head.ok());
  // Not the text of a body cut short, which the server's close after 20 seconds would give.
  EXPECT_NE(head.error().find("Operation too slow"), std::string::npos) << head.error();
  EXPECT_EQ(body.body.size(), package_.size() / 2);
}

TEST_F(NetTest, ClientSendsTheRequestHeaders) {
  CurlHttpClient client;
  HttpRequest request;
  request.url = std::string(kBase) + "/echo";
  // The names differ in case on purpose of the lookup below: header names are case-insensitive,
  // and the echo answers with lower-case keys. The given Accept must also replace the one that
  // libcurl sends by default.
  request.headers = {
      {"Accept", "application/json"}, {"user-agent", user_agent()}, {"X-Extra", "1"}};
  Collect body;
  auto head = client.get(request, body);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "application/json");
  const auto sent = nlohmann::json::parse(body.body);
  EXPECT_EQ(sent["accept"], "application/json");
  EXPECT_EQ(sent["user-agent"], user_agent());
  EXPECT_EQ(sent["x-extra"], "1");
  EXPECT_EQ(sent["host"], "updates.parvell.test");
}

}  // namespace
}  // namespace parvell::update
