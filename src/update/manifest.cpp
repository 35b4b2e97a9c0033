/*
 * Turns the text of an update response into a Manifest and picks from it the package entry for a
 * list of platform keys. Parsing comes first and yields the JSON value plus the paths of repeated
 * keys, which the value alone can no longer show; decoding needs both, because it refuses a
 * repeated field that the parser lets through. Lookup and the debug rendering then rely on
 * decoding having set exactly one of `single` and `platforms`. Failures travel as texts in the
 * Result, the parser's exceptions included, and the first one met ends the work.
 */
#include "update/manifest.h"

#include <set>
#include <unordered_set>

#include "common/json_text.h"
#include "logging/log.h"
#include "update/updater.h"

namespace parvell::update {

namespace {

using Json = nlohmann::json;

std::string field(std::string_view name) {
  return "`" + std::string(name) + "`";
}

Error duplicate(std::string_view name) {
  return make_error("duplicate field " + field(name));
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return make_error(type_mismatch_reason(value, "a string"));
  }
  return value.get<std::string>();
}

Result<Url> read_url(const Json& value) {
  auto text = read_string(value);
  PARVELL_RETURN_IF_ERROR(text);
  auto url = Url::parse(*text);
  if (!url) {
    return make_error("invalid value: string " + value.dump() + ", expected " + url.error());
  }
  return url;
}

// Both fields are looked up before either is read, so a missing `signature` is reported ahead of a
// malformed `url`. A null field counts as present here and fails as a type mismatch, unlike the
// top-level `url` and `signature` in decode.
Result<PlatformEntry> read_entry(const Json& value) {
  if (!value.is_object()) {
    return make_error(type_mismatch_reason(value, "struct ReleaseManifestPlatform"));
  }
  const auto url = value.find("url");
  if (url == value.end()) return make_error("missing field `url`");
  const auto signature = value.find("signature");
  if (signature == value.end()) return make_error("missing field `signature`");
  auto u = read_url(*url);
  PARVELL_RETURN_IF_ERROR(u);
  auto s = read_string(*signature);
  PARVELL_RETURN_IF_ERROR(s);
  return PlatformEntry{std::move(*u), std::move(*s)};
}

bool is_manifest_field(std::string_view key) {
  return key == "version" || key == "name" || key == "notes" || key == "pub_date" ||
         key == "platforms" || key == "url" || key == "signature";
}

// Repeated keys that the manifest's fields would read twice.
Status check_duplicates(const ParsedJson& json) {
  for (const auto& path : json.duplicate_keys) {
    if (path.size() == 1 && is_manifest_field(path[0])) {
      // `name` is another spelling of `version` (decode accepts either), so a repeated `name` is
      // reported under the main spelling.
      return duplicate(path[0] == "name" ? "version" : path[0]);
    }
    // Three entries are "platforms", the platform key and the field, as in platforms / a / url. A
    // platform key that is itself given twice has a path of two entries and passes; the parser's
    // last value for it counts.
    if (path.size() == 3 && path[0] == "platforms" &&
        (path[2] == "url" || path[2] == "signature")) {
      return duplicate(path[2]);
    }
  }
  return {};
}

// Dumping through Json quotes and escapes the text, so a line break in the notes shows as \n and
// the rendering stays on one line.
std::string optional_text(const std::optional<std::string>& s) {
  return s ? "Some(" + Json(*s).dump() + ")" : "None";
}

}  // namespace

Result<ParsedJson> parse_json(std::string_view text) {
  ParsedJson out;
  // One frame per open object or array: the keys seen so far and the key being read. The keys
  // are hashed, so that spotting a repeated key costs the same however many came before it.
  struct Frame {
    bool object = false;
    std::unordered_set<std::string> keys;
    std::string current;
  };
  std::vector<Frame> frames;
  std::set<std::vector<std::string>> recorded;
  // The path of `key` in the innermost open object. The loop stops short of the last frame, whose
  // part is `key` itself, so the path has as many entries as there are open frames.
  auto path_to = [&frames](const std::string& key) {
    std::vector<std::string> path;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      path.push_back(frames[i].object ? frames[i].current : "[]");
    }
    path.push_back(key);
    return path;
  };
  // Thrown from the callback to stop the parser at once; returning false would only drop the value
  // and parse on. It is no Json::exception, so it reaches its own handler below.
  struct TooDeep {};
  const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // Tested before the push: with 64 frames open the next array or object is refused, so
        // exactly 64 levels pass.
        if (frames.size() >= kMaxJsonDepth) throw TooDeep{};
        frames.push_back({event == Json::parse_event_t::object_start, {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& top = frames.back();
        const auto& key = parsed.get_ref<const std::string&>();
        // The insertion comes first in the condition so that keys are tracked at any depth. The
        // frame count equals the length of the path, so the limit is checked without building it.
        if (!top.keys.insert(key).second && frames.size() <= kMaxDuplicatePathLength) {
          // Each repeated path once: a document of one key repeated thousands of times
          // records it once, not thousands of times.
          auto path = path_to(key);
          if (recorded.insert(path).second) out.duplicate_keys.push_back(std::move(path));
        }
        // Names this level in the paths of keys found inside the value that follows.
        top.current = key;
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  // The parser takes a NUL byte for the end of its input and would answer the document before
  // it, ignoring the rest; JSON text never holds one, so a document with one is refused whole.
  if (text.find('\0') != std::string_view::npos) {
    return make_error("the update response is not JSON: it holds a NUL byte");
  }
  try {
    out.value = Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    return make_error(e.what());
  } catch (const TooDeep&) {
    return make_error(std::string(kTooDeep));
  }
  return out;
}

// Reads the fields in a fixed order, which settles the error reported when several are wrong.
// Unknown fields are ignored.
Result<Manifest> Manifest::decode(const ParsedJson& json) {
  const Json& v = json.value;
  if (!v.is_object()) {
    return make_error(type_mismatch_reason(v, "struct RemoteRelease"));
  }
  // Has to look at the recorded paths: in `v` only one value of each repeated key is left.
  if (auto st = check_duplicates(json); !st) {
    return Error{st.error()};
  }
  Manifest m;

  const auto version = v.find("version");
  const auto name = v.find("name");
  // One of each spelling is a repeat too, but the keys differ, so the parser's record does not
  // show it.
  if (version != v.end() && name != v.end()) {
    return duplicate("version");
  }
  const auto version_value = version != v.end() ? version : name;
  if (version_value == v.end()) {
    return make_error("missing field `version`");
  }
  auto version_text = read_string(*version_value);
  PARVELL_RETURN_IF_ERROR(version_text);
  // A view into `version_text`, which must outlive the parse. Every leading "v" goes: "vv1.4.0" is
  // parsed as "1.4.0".
  std::string_view stripped = *version_text;
  while (!stripped.empty() && stripped.front() == 'v') stripped.remove_prefix(1);
  auto parsed_version = SemVer::parse(stripped);
  PARVELL_RETURN_IF_ERROR(parsed_version);
  m.version = std::move(*parsed_version);

  // Null means the same as absent for the optional fields; any other non-string is an error.
  if (const auto notes = v.find("notes"); notes != v.end() && !notes->is_null()) {
    auto text = read_string(*notes);
    PARVELL_RETURN_IF_ERROR(text);
    m.notes = std::move(*text);
  }

  if (const auto date = v.find("pub_date"); date != v.end() && !date->is_null()) {
    auto text = read_string(*date);
    PARVELL_RETURN_IF_ERROR(text);
    auto parsed_date = Rfc3339::parse(*text);
    if (!parsed_date) {
      return make_error("invalid value for `pub_date`: " + parsed_date.error());
    }
    m.pub_date = *parsed_date;
  }

  // A map, even an empty one, takes precedence: top-level `url` and `signature` are then not read.
  // Null falls through to the single-package form.
  if (const auto platforms = v.find("platforms"); platforms != v.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return make_error(type_mismatch_reason(*platforms, "a map"));
    }
    std::map<std::string, PlatformEntry> entries;
    // Every entry is decoded, not just the one wanted later, so one malformed platform fails the
    // whole manifest.
    for (const auto& [key, entry] : platforms->items()) {
      auto e = read_entry(entry);
      PARVELL_RETURN_IF_ERROR(e);
      entries.emplace(key, std::move(*e));
    }
    m.platforms = std::move(entries);
    return m;
  }

  const auto url = v.find("url");
  if (url == v.end() || url->is_null()) {
    return make_error(std::string(kMissingUrl));
  }
  const auto signature = v.find("signature");
  if (signature == v.end() || signature->is_null()) {
    return make_error(std::string(kMissingSignature));
  }
  auto u = read_url(*url);
  PARVELL_RETURN_IF_ERROR(u);
  auto s = read_string(*signature);
  PARVELL_RETURN_IF_ERROR(s);
  m.single = PlatformEntry{std::move(*u), std::move(*s)};
  return m;
}

// The order of `keys` is the order of preference. A single package answers for any keys, even an
// empty list. Without one, `platforms` is dereferenced unchecked, so the manifest must come from
// decode.
Result<PlatformEntry> Manifest::entry_for(const std::vector<std::string>& keys) const {
  if (single) {
    return *single;
  }
  for (const std::string& key : keys) {
    logging::debug(kLogTarget, "Searching for updater target '" + key + "' in release data");
    if (const auto it = platforms->find(key); it != platforms->end()) {
      return it->second;
    }
  }
  return make_error(no_platform_error(keys));
}

// Keys are quoted as they are, without escaping; an empty list gives "[]".
std::string no_platform_error(const std::vector<std::string>& keys) {
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return "None of the fallback platforms `" + list +
         "` were found in the response `platforms` object";
}

std::string Manifest::debug_string() const {
  std::string out =
      "RemoteRelease { version: " + version.to_string() + ", notes: " + optional_text(notes) +
      ", pub_date: " + (pub_date ? "Some(" + pub_date->to_string() + ")" : std::string("None")) +
      ", data: ";
  if (single) {
    out += "Static { url: " + single->url.text + ", signature: " + Json(single->signature).dump() +
           " }";
  } else {
    out += "Dynamic({";
    bool first = true;
    for (const auto& [key, entry] : *platforms) {
      // The first entry follows a space and later ones a comma, giving `Dynamic({ "a": { ... },
      // "b": { ... } })`; an empty map gives `Dynamic({ })`.
      out += first ? " " : ", ";
      first = false;
      out += Json(key).dump() + ": { url: " + entry.url.text +
             ", signature: " + Json(entry.signature).dump() + " }";
    }
    out += " })";
  }
  return out + " }";
}

}  // namespace parvell::update
