/*
 * Drives the Updater from end to end against a scripted HTTP client, so no test touches the
 * network. The check tests give each endpoint URL a canned answer, call check, and look at the
 * release, the error, the log lines and the requests that were recorded. The download tests sign a
 * package with a real key, hand the Updater a release built by hand, and follow the bytes through
 * the progress callbacks, the size limit and the signature check. Settings, platform and version
 * are passed in, so a result depends on what the test sets up.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "update/fixtures.h"

namespace parvell::update {
namespace {

// A scripted HTTP client: each URL answers with a transport error or a canned response.
class FakeHttp final : public HttpClient {
 public:
  // With transport_error set, the other fields are ignored and no head reaches the reader.
  // Otherwise the chunks are delivered one by one in their order, which lets a test choose where
  // the body is split.
  struct Answer {
    std::optional<std::string> transport_error;
    int status = 200;
    std::vector<Header> headers;
    std::vector<std::string> chunks;
  };
  std::map<std::string, Answer> answers;
  std::vector<HttpRequest> requests;

  // Records the request before looking up the URL, so a request without an answer is counted as
  // well. An unknown URL fails like a transport error and names the URL, which makes a wrongly
  // built address easy to spot.
  Result<HttpResponseHead> get(const HttpRequest& request, HttpBodyReader& reader) override {
    requests.push_back(request);
    const auto it = answers.find(request.url);
    if (it == answers.end()) return make_error("no route to " + request.url);
    const Answer& a = it->second;
    if (a.transport_error) return make_error(*a.transport_error);
    HttpResponseHead head{a.status, a.headers};
    // The reader decides from the head alone whether it wants the body. If it does not, no chunk
    // is delivered, but the head is still returned.
    if (reader.on_head(head) == HttpBodyReader::Next::ReadBody) {
      for (const auto& c : a.chunks) {
        auto st = reader.on_chunk({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()});
        // An error from the reader ends the transfer at once and becomes the result of get. The
        // size limit tests depend on this to stop in the middle of a body.
        if (!st) return Error{st.error()};
      }
    }
    return head;
  }
};

FakeHttp::Answer json(std::string body) {
  return {std::nullopt, 200, {}, {std::move(body)}};
}
// The body is not JSON for any status code, so code that parsed it would end in a parse error
// instead of the outcome the test expects.
FakeHttp::Answer status(int code) {
  return {std::nullopt, code, {}, {"<html>error</html>"}};
}
// The status of 0 is never seen, because get returns the transport error first.
FakeHttp::Answer refused() {
  return {"error sending request: Connection refused", 0, {}, {}};
}

// These values fill {{target}}, {{arch}} and {{bundle_type}} in endpoint templates, and
// "linux-x86_64" in the manifests below is built from the first two.
const Platform kLinux{"linux", "x86_64", "app"};

// Each endpoint is unwrapped without a check, so callers must pass URLs that parse. The default
// key is only a marker, which is enough for checks since they do not verify a package.
Settings settings_for(std::vector<std::string> endpoints, std::string pubkey = "KEY") {
  Settings s;
  for (const auto& e : endpoints) s.endpoints.push_back(*Url::parse(e));
  s.pubkey = std::move(pubkey);
  return s;
}

Updater make(const std::shared_ptr<FakeHttp>& http, Settings s, const char* current = "1.0.0",
             Updater::Options options = {}) {
  // Unwraps the results directly, so the version must parse and the settings must have an
  // endpoint. The test for missing endpoints calls create itself for that reason.
  return *Updater::create(std::move(s), *SemVer::parse(current), kLinux, http, std::move(options));
}

// The version has a leading v, while the release is expected to report plain 1.4.0.
const char* kManifest140 = R"({"version":"v1.4.0","notes":"n","pub_date":"2024-05-01T10:00:00Z",
  "url":"https://u.test/p.tar.gz","signature":"sig"})";

TEST(UpdaterCheck, FollowsTheEndpointRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeHttp::Answer>> endpoints;
    std::string outcome;  // "none", "release <version>", or "error <text>"
    std::size_t requests;
  };
  const std::string a = "https://a.test/latest.json";
  const std::string b = "https://b.test/latest.json";
  // A transport failure, an error status or a manifest with a missing field moves on to the next
  // endpoint, but text that is not JSON ends the check. A 204 means no update even after an
  // earlier failure. If no endpoint helps, a transport error is reported rather than a later 404.
  // An older version, or a pre-release of the running one, is no update. The request count proves
  // where the check stopped: a newer version from the first endpoint leaves the second unasked.
  const Case cases[] = {
      {"204", {{a, status(204)}}, "none", 1},
      {"204 after a transport failure", {{a, refused()}, {b, status(204)}}, "none", 2},
      {"404 alone",
       {{a, status(404)}},
       "error Could not fetch a valid release JSON from the remote",
       1},
      {"transport error wins over a later 404",
       {{a, refused()}, {b, status(404)}},
       "error error sending request: Connection refused",
       2},
      {"invalid JSON stops at once",
       {{a, json("{not json")}, {b, json(kManifest140)}},
       "error [json.exception.parse_error.101] parse error at line 1, column 3: syntax error while "
       "parsing object key - invalid literal; last read: '{no'; expected string literal",
       1},
      {"bad manifest, then a good one",
       {{a, json(R"({"version":"1.4.0"})")}, {b, json(kManifest140)}},
       "release 1.4.0",
       2},
      {"bad manifest alone",
       {{a, json(R"({"version":"1.4.0"})")}},
       "error the `url` field was not set on the updater response",
       1},
      {"same version",
       {{a, json(R"({"version":"1.0.0","url":"https://u.test/p","signature":"s"})")}},
       "none",
       1},
      {"older version",
       {{a, json(R"({"version":"0.9.0","url":"https://u.test/p","signature":"s"})")}},
       "none",
       1},
      {"pre-release of the running version",
       {{a, json(R"({"version":"1.0.0-rc.1","url":"https://u.test/p","signature":"s"})")}},
       "none",
       1},
      {"newer version", {{a, json(kManifest140)}, {b, status(500)}}, "release 1.4.0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = std::make_shared<FakeHttp>();
    std::vector<std::string> urls;
    for (const auto& [url, answer] : c.endpoints) {
      http->answers[url] = answer;
      urls.push_back(url);
    }
    const auto result = make(http, settings_for(urls)).check();
    // The result has three states: an error, success without a release, and success with one.
    // Turning them into one string lets a single column of the table hold the expected state and
    // shows it in a failure message.
    std::string outcome;
    if (!result.ok()) {
      outcome = "error " + result.error();
    } else if (!result->has_value()) {
      outcome = "none";
    } else {
      outcome = "release " + (*result)->version;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(http->requests.size(), c.requests);
  }
}

TEST(UpdaterCheck, LogsUnderItsOwnTarget) {
  // Must exist before the check runs, or the lines would not be captured.
  testing::CapturedLog log;
  auto http = std::make_shared<FakeHttp>();
  http->answers["https://a.test/x"] = refused();
  http->answers["https://b.test/x"] = status(404);
  http->answers["https://c.test/x"] = json(R"({"version":"1.4.0"})");
  http->answers["https://d.test/x"] = status(204);
  auto r = make(http, settings_for({"https://a.test/x", "https://b.test/x", "https://c.test/x",
                                    "https://d.test/x"}))
               .check();
  // Three endpoints fail in different ways, yet the 204 from the last one makes the whole check
  // succeed. The failures appear only in the log.
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {
      "DEBUG checking for updates https://a.test/x",
      "ERROR failed to check for updates: error sending request: Connection refused",
      "DEBUG checking for updates https://b.test/x",
      "ERROR update endpoint did not respond with a successful status code",
      "DEBUG checking for updates https://c.test/x",
      "DEBUG update response: {\"version\":\"1.4.0\"}",
      "ERROR failed to deserialize update response: the `url` field was not set on the updater "
      "response",
      "DEBUG checking for updates https://d.test/x",
      "DEBUG update endpoint returned 204 No Content",
  };
  // The order matters here: each request is announced before its own outcome. The raw response is
  // logged before the attempt to read it as a release, so a manifest that fails can still be seen.
  EXPECT_EQ(log.lines(kLogTarget), expected);
}

TEST(UpdaterCheck, BuildsRequestsAndTheReleaseHandle) {
  auto http = std::make_shared<FakeHttp>();
  const std::string templated =
      "https://u.test/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}";
  const std::string filled = "https://u.test/linux/x86_64/app?v=1.0.0-rc.1%2Bb.7&t=linux";
  // The answer is stored under the filled URL, so a placeholder left unfilled would end in "no
  // route". {{target}} occurs twice and both must be replaced. The plus sign of the version has to
  // become %2B, because a plain one in a query can be read as a space.
  http->answers[filled] = json(
      R"({"version":"v1.4.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00+02:00","platforms":{
          "linux-x86_64":{"url":"https://u.test/l.tar.gz","signature":"sig-l"}}})");
  Updater::Options options;
  options.request.headers = {{"X-Channel", "beta"}};
  auto r = make(http, settings_for({templated}), "1.0.0-rc.1+b.7", options).check();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // The first star unwraps the Result and the second the optional inside it. The reference points
  // into r, which must stay alive while it is used.
  const Release& rel = **r;
  EXPECT_EQ(rel.version, "1.4.0");
  EXPECT_EQ(rel.current_version, "1.0.0-rc.1+b.7");
  EXPECT_EQ(rel.notes, "Fixes");
  // The date keeps the offset it was given with and is not converted to UTC.
  EXPECT_EQ(rel.pub_date->to_string(), "2024-05-01T12:00:00+02:00");
  // The manifest has no key with the bundle type in it, so the plain system and architecture key
  // is the one found and reported.
  EXPECT_EQ(rel.target, "linux-x86_64");
  EXPECT_EQ(rel.download_url.text, "https://u.test/l.tar.gz");
  EXPECT_EQ(rel.signature, "sig-l");
  EXPECT_EQ(rel.settings.pubkey, "KEY");
  // The raw JSON keeps the leading v that was removed from rel.version.
  EXPECT_EQ(rel.raw_json["version"], "v1.4.0");

  ASSERT_EQ(http->requests.size(), 1u);
  const auto& headers = http->requests[0].headers;
  ASSERT_EQ(headers.size(), 3u);
  // Headers from the options come first, and the updater adds its own after them. The checks by
  // index below rely on that order.
  EXPECT_EQ(headers[0].name, "X-Channel");
  EXPECT_EQ(headers[1].name + ": " + headers[1].value, "Accept: application/json");
  EXPECT_EQ(headers[2].name + ": " + headers[2].value, "user-agent: " + user_agent());
  // With nothing set in the options or settings, certificates and host names are verified, the
  // system proxy is used and no timeout is set.
  EXPECT_EQ(http->requests[0].certificates, CertificateCheck::Verify);
  EXPECT_EQ(http->requests[0].hostnames, HostnameCheck::Verify);
  EXPECT_EQ(http->requests[0].proxy.mode, ProxyChoice::Mode::System);
  EXPECT_FALSE(http->requests[0].timeout.has_value());
}

TEST(UpdaterCheck, FillsUrlTemplates) {
  const SemVer v = *SemVer::parse("1.0.0+b.1");
  struct Case {
    const char* endpoint;
    const char* target;
    const char* url;
  };
  // The second row has its braces percent-encoded, and they must be recognised as placeholders
  // just like plain ones. An address without placeholders comes back unchanged.
  const Case cases[] = {
      {"https://u.test/downloads/latest.json", "linux", "https://u.test/downloads/latest.json"},
      {"https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "darwin",
       "https://u.test/darwin-x86_64/1.0.0%2Bb.1"},
      {"https://u.test/x?t={{target}}&b={{bundle_type}}&v={{current_version}}", "linux",
       "https://u.test/x?t=linux&b=app&v=1.0.0%2Bb.1"},
  };
  for (const Case& c : cases) {
    // The target is an argument of its own and wins over the platform: "darwin" appears in the
    // result although kLinux says linux. The architecture and bundle type still come from the
    // platform.
    EXPECT_EQ(fill_url_template(c.endpoint, v, c.target, kLinux), c.url);
  }
}

TEST(UpdaterCheck, ExplicitTargetIsTheOnlyKeyTried) {
  auto http = std::make_shared<FakeHttp>();
  // Both keys would suit a darwin app, so the download URL shows which one was taken.
  const char* manifest = R"({"version":"2.0.0","platforms":{
      "darwin-x86_64-app":{"url":"https://u.test/app","signature":"s"},
      "darwin-x86_64":{"url":"https://u.test/plain","signature":"s"}}})";
  // The explicit target also fills {{target}} in the endpoint, which is why the answer is stored
  // under this path.
  http->answers["https://u.test/darwin-x86_64"] = json(manifest);
  Updater::Options options;
  options.target = "darwin-x86_64";
  auto r = make(http, settings_for({"https://u.test/{{target}}"}), "1.0.0", options).check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->download_url.text, "https://u.test/plain");

  // The same manifest has no entry for this target. The check must fail and name it, not fall back
  // to the platform of the running program.
  options.target = "linux-riscv64";
  http->answers["https://u.test/linux-riscv64"] = json(manifest);
  auto missing = make(http, settings_for({"https://u.test/{{target}}"}), "1.0.0", options).check();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "the platform `linux-riscv64` was not found in the response `platforms` object");
}

TEST(UpdaterCheck, NeedsEndpoints) {
  // Creation itself fails, so an Updater without endpoints never exists and no request is made.
  auto u = Updater::create(settings_for({}), *SemVer::parse("1.0.0"), kLinux,
                           std::make_shared<FakeHttp>());
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), kNoEndpoints);
}

class UpdaterDownload : public ::testing::Test {
 protected:
  // Runs before each test, so every one gets its own directory, key and signature. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(key_.ok());
    package_ = std::string(300000, 'p');
    testing::write_file(dir_.path() / "p.tar.gz", package_);
    signature_ = key_.sign(dir_.path() / "p.tar.gz", "version:1.4.0");
    ASSERT_FALSE(signature_.empty());
  }
  // The version must equal the one signed in SetUp, or verification would refuse the package. The
  // real public key travels in the settings of the release. The Updater in these tests holds only
  // the marker "KEY", so a successful download shows that the key of the release is used.
  Release release(const std::string& url) {
    Release r;
    r.version = "1.4.0";
    r.current_version = "1.0.0";
    r.download_url = *Url::parse(url);
    r.signature = signature_;
    r.settings = settings_for({"https://u.test/latest.json"}, key_.pubkey());
    return r;
  }
  // Splits the package into three chunks.
  std::vector<std::string> chunks() const {
    // The sizes are 100000, 150000 and the remaining 50000, which add up to the 300000 bytes of
    // the package.
    return {package_.substr(0, 100000), package_.substr(100000, 150000), package_.substr(250000)};
  }

  // Declared before key_, because members are initialised in order of declaration and the key is
  // made inside this directory.
  testing::TempDir dir_;
  testing::ReleaseKey key_{dir_.path(), "release"};
  std::string package_;
  std::string signature_;
};

TEST_F(UpdaterDownload, ReportsProgressAndReturnsVerifiedBytes) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::optional<std::uint64_t> announced;
  };
  // A length that cannot be read is treated like a missing one. The download goes on and only the
  // announced size is lost.
  const Case cases[] = {
      {"with Content-Length", {{"content-length", "300000"}}, 300000},
      {"without Content-Length", {}, std::nullopt},
      {"with a Content-Length that is no number", {{"content-length", "-1"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = std::make_shared<FakeHttp>();
    http->answers["https://u.test/p.tar.gz"] = {std::nullopt, 200, c.headers, chunks()};
    std::vector<std::string> events;
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
      events.push_back("started " + (length ? std::to_string(*length) : std::string("none")));
    };
    progress.chunk = [&](std::size_t n) { events.push_back("chunk " + std::to_string(n)); };
    progress.finished = [&] { events.push_back("finished"); };
    auto bytes = make(http, settings_for({"https://u.test/latest.json"}))
                     .download(release("https://u.test/p.tar.gz"), progress);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package_);
    const std::vector<std::string> expected = {
        "started " + (c.announced ? std::to_string(*c.announced) : std::string("none")),
        "chunk 100000", "chunk 150000", "chunk 50000", "finished"};
    // The start is reported once before any chunk, each chunk with its own size rather than a
    // running total, and the end after the last one.
    EXPECT_EQ(events, expected);
    ASSERT_EQ(http->requests.size(), 1u);
    EXPECT_EQ(http->requests[0].headers[0].value, "application/octet-stream");
  }
}

TEST_F(UpdaterDownload, FailsWithTheProtocolTexts) {
  testing::CapturedLog log;
  std::string tampered = package_;
  // Changes one 'p' and keeps the length, so only the signature check can notice.
  tampered[5] = 'X';
  struct Case {
    const char* name;
    std::string url;
    FakeHttp::Answer answer;
    std::string error;
  };
  // The backticks are part of the message for a bad status, while the other two errors have none.
  const Case cases[] = {
      {"not found", "https://u.test/p.tar.gz", status(404),
       "`Download request failed with status: 404 Not Found`"},
      {"server error", "https://u.test/p.tar.gz", status(503),
       "`Download request failed with status: 503 Service Unavailable`"},
      {"transport", "https://u.test/p.tar.gz", refused(),
       "error sending request: Connection refused"},
      {"tampered",
       "https://u.test/p.tar.gz",
       {std::nullopt, 200, {}, {tampered}},
       "The signature verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = std::make_shared<FakeHttp>();
    http->answers[c.url] = c.answer;
    bool finished = false;
    DownloadProgress progress;
    progress.finished = [&] { finished = true; };
    auto bytes =
        make(http, settings_for({"https://u.test/latest.json"})).download(release(c.url), progress);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.error);
    // Verification comes after the last chunk has been reported.
    EXPECT_EQ(finished, c.error == "The signature verification failed");
  }
  // Download errors are returned to the caller and not logged as well.
  EXPECT_TRUE(log.lines(kLogTarget).empty());
}

TEST_F(UpdaterDownload, WarnsAboutPlainHttpButGoesAhead) {
  testing::CapturedLog log;
  auto http = std::make_shared<FakeHttp>();
  http->answers["http://u.test/p.tar.gz"] = {std::nullopt, 200, {}, chunks()};
  auto bytes = make(http, settings_for({"https://u.test/latest.json"}))
                   .download(release("http://u.test/p.tar.gz"));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // Exactly one line is expected, and it names the URL. The bytes are still returned, and only
  // after their signature matched.
  const std::vector<std::string> expected = {
      "WARN the update download URL http://u.test/p.tar.gz does not use the `https` protocol"};
  EXPECT_EQ(log.lines(kLogTarget), expected);
}

TEST_F(UpdaterDownload, RefusesPackagesAboveTheLimit) {
  Updater::Options options;
  // Lies between the first chunk and the first two together, so the limit is crossed in the middle
  // of the body.
  options.max_package_bytes = 200000;
  const std::string too_large =
      "the update package is larger than the largest accepted size of 200000 bytes";
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "streamed");
    auto http = std::make_shared<FakeHttp>();
    std::vector<Header> headers;
    if (announced) headers.push_back({"content-length", "300000"});
    http->answers["https://u.test/p.tar.gz"] = {std::nullopt, 200, headers, chunks()};
    std::size_t received = 0;
    DownloadProgress progress;
    // Without an announced length, the first chunk brings the total to 100000. The second would
    // make it 250000, above the limit of 200000, so it is refused and never reported here.
    progress.chunk = [&](std::size_t n) { received += n; };
    auto bytes = make(http, settings_for({"https://u.test/latest.json"}), "1.0.0", options)
                     .download(release("https://u.test/p.tar.gz"), progress);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), too_large);
    // An announced length is refused before any byte is kept; otherwise at the limit.
    EXPECT_EQ(received, announced ? 0u : 100000u);
  }
}

TEST(UpdaterCheck, BoundsTheManifest) {
  const std::string url = "https://a.test/latest.json";
  // 48 KB of repeated keys nested in each other, and deeper than the limit.
  std::string repeated = "{";
  // Every level holds 130 equal keys and then one more whose value is the next level. Together
  // with the outer object this makes 61 levels, within the 64 accepted below, so the text parses
  // and fails only for lack of a version.
  for (int depth = 0; depth < 60; ++depth) {
    for (int i = 0; i < 130; ++i) repeated += "\"k\":0,";
    repeated += "\"k\":{";
  }
  // Sixty braces close the nested objects and one more closes the outer one.
  repeated += std::string(60, '}') + "}";
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string error;
  };
  // The endless row offers about 2 MB of opening brackets, which is also far too deep. It must be
  // reported as too large, so the size is judged while the body arrives, before any parsing. The
  // next two rows mark the depth boundary: 65 levels are refused, while 64 pass and then fail for
  // being a list instead of an object.
  const Case cases[] = {
      {"endless", std::vector<std::string>(2000, std::string(1024, '[')),
       std::string(kManifestTooLarge)},
      {"65 levels", {std::string(65, '[') + std::string(65, ']')}, std::string(kTooDeep)},
      {"64 levels",
       {std::string(64, '[') + std::string(64, ']')},
       "invalid type: sequence, expected struct RemoteRelease"},
      {"nested repeated keys", {repeated}, "missing field `version`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = std::make_shared<FakeHttp>();
    http->answers[url] = {std::nullopt, 200, {}, c.chunks};
    auto r = make(http, settings_for({url})).check();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(UpdaterCheck, RequestsKeepHttpsThroughRedirectsUnlessInsecureTransportIsAllowed) {
  for (bool insecure : {false, true}) {
    auto http = std::make_shared<FakeHttp>();
    http->answers["https://a.test/x"] = status(204);
    auto s = settings_for({"https://a.test/x"});
    // Set after the settings are built, since settings_for leaves the flag at its default.
    s.dangerous_insecure_transport_protocol = insecure;
    ASSERT_TRUE(make(http, s).check().ok());
    ASSERT_EQ(http->requests.size(), 1u);
    // The endpoint itself uses https in both rounds. The flag only changes what the request allows
    // when a server redirects it to plain http.
    EXPECT_EQ(http->requests[0].insecure_redirects,
              insecure ? InsecureRedirect::Allow : InsecureRedirect::Refuse);
  }
}

TEST(ContentLength, AcceptsOnlyUnsigned64BitDecimals) {
  EXPECT_EQ(parse_content_length("0"), 0u);
  // This is the largest 64-bit value. The next number up must give nullopt and not wrap around to
  // 0.
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_content_length("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_content_length(""), std::nullopt);
  // The whole text must be digits, so a sign or a trailing space is refused. The download then
  // treats the length as unknown, as with "-1" above.
  EXPECT_EQ(parse_content_length("+5"), std::nullopt);
  EXPECT_EQ(parse_content_length("5 "), std::nullopt);
}

}  // namespace
}  // namespace parvell::update
