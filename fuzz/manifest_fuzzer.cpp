// libFuzzer target for the release manifest, read the way an update check reads it: the
// endpoint's answer is collected by the updater (with its size limit) through a scripted HTTP
// client, parsed (depth limit, repeated keys) and decoded (versions, dates, platforms).
//
// Every input is the body of the endpoint's answer. Besides crashes and memory errors, the
// target checks:
//  - a document that parses nests no deeper than the depth limit;
//  - a decoded manifest's version and date, printed, parse to the same values;
//  - the check offers a release exactly when the manifest decodes, is newer than the running
//    version and has an entry for this platform, and the release carries that entry;
//  - white space added in front of an answer changes nothing up to the size limit, and one
//    byte over it the check fails with the size-limit text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/updater.h"

namespace {

using namespace parvell;
using namespace parvell::update;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "manifest_fuzzer: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size() < 512 ? input.size() : 512), input.data());
  std::abort();
}

// Answers every request with status 200 and `body`, handed to the reader in pieces as a
// network transfer would.
class ScriptedClient final : public HttpClient {
 public:
  std::string body;
  Result<HttpResponseHead> get(const HttpRequest&, HttpBodyReader& reader) override {
    HttpResponseHead head;
    head.status = 200;
    head.headers.push_back({"content-type", "application/json"});
    if (reader.on_head(head) == HttpBodyReader::Next::Stop) return head;
    constexpr std::size_t kPiece = 16 * 1024;
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, body.size() - at);
      Status st =
          reader.on_chunk(std::span(reinterpret_cast<const std::uint8_t*>(body.data()) + at, n));
      if (!st) return Error{st.error()};
    }
    return head;
  }
};

const SemVer& current_version() {
  static const SemVer v = *SemVer::parse("1.0.0");
  return v;
}

const Platform kPlatform{"linux", "x86_64", "app"};

Result<std::optional<Release>> run_check(const std::shared_ptr<ScriptedClient>& client) {
  Settings settings;
  settings.endpoints.push_back(*Url::parse("https://updates.parvell.localhost/{{target}}"));
  auto updater = Updater::create(settings, current_version(), kPlatform, client);
  if (!updater) fail("the updater could not be made", {});
  return updater->check();
}

// The deepest nesting of arrays and objects in `text`, outside strings.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string describe(const Result<std::optional<Release>>& r) {
  if (!r) return "error: " + r.error();
  if (!*r) return "no release";
  const Release& release = **r;
  return "release " + release.version + " " + release.target + " " + release.download_url.text +
         " " + release.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto json = parse_json(text);
  std::optional<Manifest> manifest;
  if (json) {
    if (nesting_depth(text) > kMaxJsonDepth) fail("a document nested too deep parsed", text);
    auto decoded = Manifest::decode(*json);
    if (decoded) {
      manifest = std::move(*decoded);
      (void)manifest->debug_string();
      auto version = SemVer::parse(manifest->version.to_string());
      if (!version || !(*version == manifest->version)) {
        fail("the manifest's version does not read back as itself", text);
      }
      if (manifest->pub_date) {
        auto date = Rfc3339::parse(manifest->pub_date->to_string());
        if (!date || !(*date == *manifest->pub_date) ||
            date->to_string() != manifest->pub_date->to_string()) {
          fail("the manifest's date does not read back as itself", text);
        }
      }
      if (manifest->single.has_value() == manifest->platforms.has_value()) {
        fail("a manifest with both or neither of the two shapes", text);
      }
    } else if (decoded.error().empty()) {
      fail("a manifest refused without a reason", text);
    }
  } else if (json.error().empty()) {
    fail("a document refused without a reason", text);
  }

  auto client = std::make_shared<ScriptedClient>();
  client->body = std::string(text);
  const auto checked = run_check(client);
  if (size > kMaxManifestBytes) {
    if (checked || checked.error() != kManifestTooLarge) fail("an oversized answer was read", text);
    return 0;
  }
  std::optional<Result<PlatformEntry>> entry;
  if (manifest) entry = manifest->entry_for(kPlatform.keys());
  const bool offered = manifest && manifest->version > current_version() && entry && entry->ok();
  if (checked.ok() && checked->has_value() != offered) {
    fail("the check's offer disagrees with the manifest", text);
  }
  if (!checked.ok() && offered) fail("the check failed for a manifest that offers a release", text);
  if (offered) {
    const Release& release = **checked;
    if (release.download_url.text != (*entry)->url.text ||
        release.signature != (*entry)->signature) {
      fail("the release does not carry the manifest's entry", text);
    }
  }

  // The size limit, checked for every 256th answer: padding to the limit exactly changes
  // nothing, one byte more is refused.
  static unsigned long counter = 0;
  if (counter++ % 256 == 0) {
    client->body = std::string(kMaxManifestBytes - size, ' ') + std::string(text);
    const auto padded = run_check(client);
    // A document that does not parse reports where it failed, which moves with the padding.
    if (json && describe(padded) != describe(checked)) {
      fail("white space in front of the answer changed the check", text);
    }
    client->body.insert(0, 1, ' ');
    const auto over = run_check(client);
    if (over || over.error() != kManifestTooLarge) fail("an oversized answer was read", text);
  }
  return 0;
}
