// The release manifest that the update endpoint answers, in its two shapes (one package for
// every platform, or a map of platform keys), decoded strictly. Pure functions; any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rfc3339.h"
#include "common/semver.h"
#include "update/url.h"

namespace parvell::update {

// The deepest nesting of arrays and objects that a manifest may have; the manifest's own
// fields lie three levels deep at most.
inline constexpr std::size_t kMaxJsonDepth = 64;
// Repeated keys are recorded down to this path length (the manifest reads nothing deeper).
inline constexpr std::size_t kMaxDuplicatePathLength = 4;
inline constexpr std::string_view kTooDeep = "the update response is nested deeper than 64 levels";

// A JSON document together with the object keys that it gave more than once. The plain
// parser keeps the last of two equal keys; the manifest refuses them, so they are recorded.
struct ParsedJson {
  nlohmann::json value;
  // Path of each repeated key, each path once: the keys of the enclosing objects, then the key
  // itself; an array level shows as "[]". Only paths of up to kMaxDuplicatePathLength entries.
  std::vector<std::vector<std::string>> duplicate_keys;
};

// Fails with the JSON parser's text when `text` is not one valid JSON document, and with
// kTooDeep when arrays and objects nest deeper than kMaxJsonDepth (a NUL byte anywhere is
// refused too, as the parser would stop there). Time and memory grow in
// proportion to the text.
Result<ParsedJson> parse_json(std::string_view text);

struct PlatformEntry {
  Url url;
  std::string signature;
};

struct Manifest {
  SemVer version;  // leading "v" characters removed before parsing
  std::optional<std::string> notes;
  std::optional<Rfc3339> pub_date;
  // Exactly one of the two is set.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> single;

  // The entry for the first of `keys` present, or the single entry. Logs each key it tries
  // at debug. Fails with the "None of the fallback platforms ..." text.
  Result<PlatformEntry> entry_for(const std::vector<std::string>& keys) const;

  // A one-line rendering for debug records.
  std::string debug_string() const;

  // Fails with the reason, e.g. "missing field `version`", "duplicate field `version`",
  // "invalid value for `pub_date`: ...".
  static Result<Manifest> decode(const ParsedJson& json);
};

// "None of the fallback platforms `["a", "b"]` were found in the response `platforms` object"
std::string no_platform_error(const std::vector<std::string>& keys);

inline constexpr std::string_view kMissingUrl =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view kMissingSignature =
    "the `signature` field was not set on the updater response";

}  // namespace parvell::update
