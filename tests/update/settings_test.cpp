/*
 * Checks how updater settings are read from JSON and how endpoint URLs are parsed and normalised.
 * Settings::from_json gives either filled settings or one error text, and the tests compare that
 * text exactly, so rewording a message breaks them. A bad endpoint surfaces as a settings error
 * that wraps the reason: "Bad scheme" becomes the end of an "invalid value" message. The Url cases
 * at the end check those reasons on their own.
 */
#include "update/settings.h"

#include <gtest/gtest.h>

#include "update/url.h"

namespace parvell::update {
namespace {

using Json = nlohmann::json;

TEST(UpdateSettings, ReadsTheConfiguredShape) {
  const Json value = Json::parse(R"({
    "active": true,
    "endpoints": ["https://parvell.test/downloads/latest.json"],
    "pubkey": "KEY",
    "windows": {"installMode": "passive"}
  })");
  auto s = Settings::from_json(value);
  // This must be an ASSERT, since the lines below read through s and need a value there.
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].text, "https://parvell.test/downloads/latest.json");
  EXPECT_EQ(s->pubkey, "KEY");
  // None of these flags appears in the JSON, so each must read as false when its key is absent.
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(s->dangerous_accept_invalid_certs);
  EXPECT_FALSE(s->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s->require_signed_version);
  EXPECT_FALSE(s->allow_downgrades);
  EXPECT_EQ(s->windows.install_mode, WindowsSettings::InstallMode::Passive);
}

TEST(UpdateSettings, AcceptsCamelCaseAndHyphenatedKeys) {
  // Both spellings of a key must fill the same field. The endpoint uses plain http, which is
  // accepted here only because the insecure transport flag is set in the same object; the first
  // case of RefusesBadShapes has the same endpoint without the flag and is refused.
  for (
      const char* text : {
          R"({"pubkey":"k","endpoints":["http://a.test/"],"dangerousInsecureTransportProtocol":true,
               "dangerousAcceptInvalidCerts":true,"dangerousAcceptInvalidHostnames":true,
               "requireSignedVersion":true,"allowDowngrades":true,
               "windows":{"installMode":"quiet","installerArgs":["/x"]}})",
          R"({"pubkey":"k","endpoints":["http://a.test/"],"dangerous-insecure-transport-protocol":true,
               "dangerous-accept-invalid-certs":true,"dangerous-accept-invalid-hostnames":true,
               "require-signed-version":true,"allow-downgrades":true,
               "windows":{"install-mode":"quiet","installer-args":["/x"]}})",
      }) {
    // Both texts run through the same assertions, so the trace tells which spelling failed.
    SCOPED_TRACE(text);
    auto s = Settings::from_json(Json::parse(text));
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(s->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(s->dangerous_accept_invalid_certs);
    EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(s->require_signed_version);
    EXPECT_TRUE(s->allow_downgrades);
    EXPECT_EQ(s->windows.install_mode, WindowsSettings::InstallMode::Quiet);
    EXPECT_EQ(s->windows.installer_args, std::vector<std::string>{"/x"});
  }
}

TEST(UpdateSettings, RefusesBadShapes) {
  struct Case {
    const char* json;
    std::string error;
  };
  // One bad endpoint refuses the whole list, even after a good one. The two spellings of a key
  // count as one field, so giving both is a duplicate, reported under the camelCase name. Several
  // rows leave out the endpoints, yet the error expected is about the bad field that is present,
  // so a missing list must not hide it.
  const Case cases[] = {
      {R"({"endpoints":["http://a.test/"],"pubkey":"k"})", std::string(kInsecureEndpoint)},
      {R"({"endpoints":["https://a.test/","ftp://b.test/"],"pubkey":"k"})",
       std::string(kInsecureEndpoint)},
      {R"({"endpoints":["not a url"],"pubkey":"k"})",
       R"(invalid value: string "not a url", expected Bad scheme)"},
      {R"({"endpoints":["https://:8443/x"],"pubkey":"k"})",
       R"(invalid value: string "https://:8443/x", expected No host part in the URL)"},
      {R"({"endpoints":"https://a.test/","pubkey":"k"})",
       R"(invalid type: string "https://a.test/", expected a sequence)"},
      {R"({"endpoints":[5],"pubkey":"k"})", "invalid type: integer `5`, expected a string"},
      {R"({"endpoints":[]})", "missing field `pubkey`"},
      {R"({"pubkey":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"pubkey":"k","requireSignedVersion":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"pubkey":"k","allowDowngrades":true,"allow-downgrades":false})",
       "duplicate field `allowDowngrades`"},
      {R"({"pubkey":"k","windows":{"installMode":"loud"}})",
       "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"([1])", "invalid type: sequence, expected struct Config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = Settings::from_json(Json::parse(c.json));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST(Url, ParsesAndNormalises) {
  // One text covers both ways a port can be wrong: 99999 is out of range and 8x is not a decimal
  // number.
  const char* const kBadPort = "Port number was not a decimal number between 0 and 65535";
  struct Case {
    const char* input;
    const char* text;  // nullptr: error expected
    const char* error;
  };
  // Normalising puts the scheme and host in lower case, turns an empty path into "/", drops the
  // default port 443 but keeps 8443, and writes a space in the path as %20. The double braces of a
  // template must come through unescaped, because the placeholders are filled in after parsing. A
  // space in the host is an error, unlike one in the path.
  const Case cases[] = {
      {"https://parvell.test/downloads/latest.json", "https://parvell.test/downloads/latest.json",
       nullptr},
      {"HTTPS://Parvell.TEST", "https://parvell.test/", nullptr},
      {"https://parvell.test:443/a", "https://parvell.test/a", nullptr},
      {"https://parvell.test:8443/a?x=1#f", "https://parvell.test:8443/a?x=1#f", nullptr},
      {"https://u.test/{{target}}/{{arch}}?v={{current_version}}",
       "https://u.test/{{target}}/{{arch}}?v={{current_version}}", nullptr},
      {"https://u.test/a b", "https://u.test/a%20b", nullptr},
      {"https://[::1]:8443/", "https://[::1]:8443/", nullptr},
      {"/relative", nullptr, "Bad scheme"},
      {"https://", nullptr, "No host part in the URL"},
      {"https://a.test:99999/", nullptr, kBadPort},
      {"https://a.test:8x/", nullptr, kBadPort},
      {"https://a b.test/", nullptr, "Bad hostname"},
      {"https://[zz]/", nullptr, "Bad IPv6 address"},
      {"file:///etc/passwd", nullptr, "No host part in the URL"},
      {"https://bücher.test/", nullptr,
       "International host name: write it in its punycode (xn--) form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = Url::parse(c.input);
    // A null text marks a row that must fail, and only then is the error column read.
    if (c.text != nullptr) {
      ASSERT_TRUE(u.ok()) << u.error();
      EXPECT_EQ(u->text, c.text);
    } else {
      ASSERT_FALSE(u.ok());
      EXPECT_EQ(u.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace parvell::update
