#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/fixtures.h"
#include "update/updater.h"

namespace parvell::update {
namespace {

// A parse failure is passed on before the decoder runs, so the error a test sees comes from
// whichever step failed first.
Result<Manifest> decode(const std::string& text) {
  auto json = parse_json(text);
  if (!json) return Error{json.error()};
  return Manifest::decode(*json);
}

// The rows also fix what the decoder tolerates: every leading `v` is dropped ("vv2.0.0-rc.1+b"
// becomes "2.0.0-rc.1+b"), `name` stands in for `version`, null optional fields count as absent,
// and the unknown field `extra` is ignored.
TEST(Manifest, DecodesBothShapes) {
  struct Case {
    const char* json;
    const char* version;
    // True as soon as `platforms` is an object, even an empty one; null leaves the manifest in the
    // single-platform form.
    bool multi;
  };
  const Case cases[] = {
      {R"({"version":"1.4.0","url":"https://u.test/p.tar.gz","signature":"s"})", "1.4.0", false},
      {R"({"version":"v2.0.0","url":"https://u.test/p","signature":"s"})", "2.0.0", false},
      {R"({"version":"vv2.0.0-rc.1+b","url":"https://u.test/p","signature":"s"})", "2.0.0-rc.1+b",
       false},
      {R"({"name":"2.0.0","url":"https://u.test/p","signature":"s"})", "2.0.0", false},
      {R"({"version":"1.4.0","notes":null,"pub_date":null,"platforms":null,
           "url":"https://u.test/p","signature":"s","extra":[1,2]})",
       "1.4.0", false},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://u.test/l","signature":"s",
           "with_elevated_task":false}}})",
       "1.4.0", true},
      // In the multi-platform form the top-level url and signature are ignored.
      {R"({"version":"1.4.0","url":5,"platforms":{}})", "1.4.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = decode(c.json);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->version.to_string(), c.version);
    EXPECT_EQ(m->platforms.has_value(), c.multi);
    // Together with the line before, this demands that exactly one of the two forms is filled in.
    EXPECT_EQ(m->single.has_value(), !c.multi);
  }

  auto full = decode(R"({"version":"1.4.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z",
                         "url":"https://u.test/p","signature":"sig"})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->notes, "Fixes");
  // Asserted, not just expected, because the next line dereferences the optional.
  ASSERT_TRUE(full->pub_date.has_value());
  EXPECT_EQ(full->pub_date->to_string(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(full->single->url.text, "https://u.test/p");
  EXPECT_EQ(full->single->signature, "sig");
}

// `name` and `version` fill the same field, so giving both, or `name` twice, is reported as a
// duplicate `version`. A missing url or signature has its own message at the top level, but inside
// a platform entry it gives the plain "missing field" text.
TEST(Manifest, RefusesBadManifestsWithTheirReason) {
  struct Case {
    const char* json;
    // Owns its text, since two rows build theirs from constants through a temporary string.
    std::string error;
  };
  const Case cases[] = {
      {R"({"url":"https://u.test/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"2.0.0","name":"2.0.0","url":"https://u.test/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"2.0.0","version":"2.0.1","url":"https://u.test/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"name":"2.0.0","name":"2.0.1","url":"https://u.test/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"2.0.0","url":"https://u.test/p","signature":"s","signature":"t"})",
       "duplicate field `signature`"},
      {R"({"version":"2.0.0","platforms":{"a":{"url":"https://u.test/p","url":"https://u.test/q",
           "signature":"s"}}})",
       "duplicate field `url`"},
      {R"({"version":2,"url":"https://u.test/p","signature":"s"})",
       "invalid type: integer `2`, expected a string"},
      {R"({"version":"2.0","url":"https://u.test/p","signature":"s"})",
       "unexpected end of input while parsing patch version number"},
      {R"({"version":"1.4.0","pub_date":"2024-05-01","url":"https://u.test/p","signature":"s"})",
       "invalid value for `pub_date`: a character literal was not valid"},
      {R"({"version":"1.4.0","notes":7,"url":"https://u.test/p","signature":"s"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"version":"1.4.0","signature":"s"})", std::string(kMissingUrl)},
      {R"({"version":"1.4.0","url":"https://u.test/p"})", std::string(kMissingSignature)},
      {R"({"version":"1.4.0","url":"p.tar.gz","signature":"s"})",
       R"(invalid value: string "p.tar.gz", expected Bad scheme)"},
      {R"({"version":"1.4.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1.4.0","platforms":{"a":{"url":"https://u.test/p"}}})",
       "missing field `signature`"},
      {R"({"version":"1.4.0","platforms":{"a":{"signature":"s"}}})", "missing field `url`"},
      {R"(["1.4.0"])", "invalid type: sequence, expected struct RemoteRelease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = decode(c.json);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.error);
  }
}

TEST(Manifest, RecordsRepeatedKeysOnlyWhereTheyRepeat) {
  auto json = parse_json(R"({"a":1,"b":{"a":1,"c":[{"x":1,"x":2}]},"d":{"a":1}})");
  ASSERT_TRUE(json.ok()) << json.error();
  const std::vector<std::vector<std::string>> expected = {{"b", "c", "[]", "x"}};
  EXPECT_EQ(json->duplicate_keys, expected);

  // Each repeated path once, and only as deep as the manifest reads.
  auto many = parse_json(R"({"v":1,"v":2,"v":3,"a":{"b":{"c":{"e":{"d":1,"d":2}}}}})");
  ASSERT_TRUE(many.ok()) << many.error();
  const std::vector<std::vector<std::string>> once = {{"v"}};
  EXPECT_EQ(many->duplicate_keys, once);

  auto bad = parse_json("{\"version\": ");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();

  // Nothing after a NUL byte is ignored: the document is refused, however it goes on.
  using namespace std::string_literals;
  for (const std::string& text :
       {"\"signature\"\0{{{{"s, "{\"version\":\"1.0.1\"}\0garbage"s, "\0"s}) {
    auto nul = parse_json(text);
    ASSERT_FALSE(nul.ok()) << "accepted a document with a NUL byte";
    EXPECT_EQ(nul.error(), "the update response is not JSON: it holds a NUL byte");
  }
}

// The order of the key list decides, not the order in the JSON: the second row names the plain
// entry first, yet the `-app` entry wins. When no key matches, the error quotes the whole list.
TEST(Manifest, ChoosesThePlatformEntryInKeyOrder) {
  // Opened before the first lookup and kept for all rows, so its first line belongs to the first
  // row.
  testing::CapturedLog log;
  const std::vector<std::string> linux_keys = {"linux-x86_64-app", "linux-x86_64"};
  const std::vector<std::string> mac_keys = {"darwin-x86_64-app", "darwin-x86_64"};
  struct Case {
    const char* platforms;
    std::vector<std::string> keys;
    std::string url_or_error;
  };
  const Case cases[] = {
      {R"({"linux-x86_64":{"url":"https://u.test/plain","signature":"s"}})", linux_keys,
       "https://u.test/plain"},
      {R"({"linux-x86_64":{"url":"https://u.test/plain","signature":"s"},
           "linux-x86_64-app":{"url":"https://u.test/app","signature":"s"}})",
       linux_keys, "https://u.test/app"},
      {R"({"darwin-x86_64-app":{"url":"https://u.test/mac-app","signature":"s"},
           "darwin-x86_64":{"url":"https://u.test/mac","signature":"s"}})",
       mac_keys, "https://u.test/mac-app"},
      {R"({"darwin-aarch64":{"url":"https://u.test/arm","signature":"s"}})", mac_keys,
       "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in "
       "the response `platforms` object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platforms);
    auto m = decode(std::string(R"({"version":"1.0.1","platforms":)") + c.platforms + "}");
    ASSERT_TRUE(m.ok()) << m.error();
    auto entry = m->entry_for(c.keys);
    // Folds success and failure into one string, so a row that ends the wrong way shows the URL or
    // error it got instead.
    EXPECT_EQ(entry.ok() ? entry->url.text : entry.error(), c.url_or_error);
  }
  const auto lines = log.lines(kLogTarget);
  ASSERT_FALSE(lines.empty());
  // The first row has no `linux-x86_64-app` entry, so this line also shows that a key is logged
  // when it is tried, not only when it is found.
  EXPECT_EQ(lines.front(), "DEBUG Searching for updater target 'linux-x86_64-app' in release data");
}

}  // namespace
}  // namespace parvell::update
