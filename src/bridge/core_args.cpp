/*
 * Turns the richer arguments of page calls, such as event targets, sizes and pixel data, into
 * checked C++ values. The readers fetch the JSON with find_argument or through a simpler reader,
 * apply their own shape and range rules, and answer with a value or with an error that names the
 * key and command. callback_id_of, unwrap_unit and scaled_number hold the parsing behind the
 * public readers. Casts to narrower types come after the range checks that keep them lossless, so
 * the order of those steps matters.
 */
#include "bridge/core_args.h"

#include <cmath>
#include <limits>

namespace parvell::bridge {
namespace {

// Returns nullopt for a form it does not know and leaves the error text to required_callback_id. A
// number stored as signed is accepted from 0 up: 7 gives 7, -1 gives nothing.
std::optional<std::uint64_t> callback_id_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (value.is_object()) {
    auto it = value.find("__channel__");
    // The wrapper must hold this key alone. Its content is read by the same rules, so
    // {"__channel__": 7} and {"__channel__": "__CHANNEL__:7"} both give 7.
    if (it != value.end() && value.size() == 1) return callback_id_of(*it);
    return std::nullopt;
  }
  if (value.is_string()) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    const auto& text = value.get_ref<const std::string&>();
    // At least one digit and at most 19 are allowed. The largest such number, 9999999999999999999,
    // is below the uint64 maximum of 18446744073709551615, so the loop below cannot overflow.
    if (!text.starts_with(prefix) || text.size() == prefix.size() ||
        text.size() > prefix.size() + 19) {
      return std::nullopt;
    }
    std::uint64_t id = 0;
    for (char c : std::string_view(text).substr(prefix.size())) {
      if (c < '0' || c > '9') return std::nullopt;
      id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return id;
  }
  return std::nullopt;
}

// {"Physical": inner} or {"Logical": inner} or inner itself; `logical` tells which.
const Json& unwrap_unit(const Json& value, bool& logical) {
  logical = false;
  // An object with a second key beside the unit counts as bare and is returned whole, so its
  // fields are then looked for at the top level. The result refers into `value`; nothing is
  // copied.
  if (value.is_object() && value.size() == 1) {
    if (auto it = value.find("Physical"); it != value.end()) return *it;
    if (auto it = value.find("Logical"); it != value.end()) {
      logical = true;
      return *it;
    }
  }
  return value;
}

// One coordinate or dimension, scaled and rounded, within [low, high].
Result<double> scaled_number(const Json& inner, std::string_view field, std::string_view command,
                             std::string_view key, double scale, double low, double high) {
  auto it = inner.find(std::string(field));
  if (it == inner.end() || !it->is_number()) {
    return make_error(
        invalid_args(key, command, "expected a number in `" + std::string(field) + "`"));
  }
  // Rounding comes before the range test, so the tested number is exactly the one that callers
  // cast: 100.5 at a scale of 1.5 is 150.75 and gives 151. Halves round away from zero. The finite
  // test also stops NaN, which both comparisons would let through.
  double v = std::round(it->get<double>() * scale);
  if (!std::isfinite(v) || v < low || v > high) {
    return make_error(
        invalid_args(key, command, "`" + std::string(field) + "` is out of range: " + it->dump()));
  }
  return v;
}

}  // namespace

Result<bool> required_bool(const Json& args, std::string_view command, std::string_view key) {
  auto value = optional_bool(args, command, key);
  PARVELL_RETURN_IF_ERROR(value);
  // An explicit false passes; only an absent value is missing.
  if (!*value) return missing_argument(command, key);
  return **value;
}

Result<std::vector<std::string>> required_string_list(const Json& args, std::string_view command,
                                                      std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  if (!v->is_array()) return mismatched_argument(*v, command, key, "a sequence of strings");
  std::vector<std::string> out;
  out.reserve(v->size());
  // One unfit entry refuses the whole list, a null entry included, and the error describes that
  // entry. An empty array gives an empty list.
  for (const auto& item : *v) {
    if (!item.is_string()) return mismatched_argument(item, command, key, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Comparing with fixed ranges keeps the answer independent of the locale, and the bytes of
// non-ASCII UTF-8 text fail. "tray:menu/open" passes, while "file.open" fails on the dot.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> required_event_name(const Json& args, std::string_view command,
                                        std::string_view key) {
  auto name = required_string(args, command, key);
  if (!name) return name;
  if (!is_valid_event_name(*name)) {
    return make_error(invalid_args(
        key, command,
        "only alphanumeric characters, '-', '/', ':' and '_' are permitted in event names"));
  }
  return name;
}

Result<std::uint64_t> required_callback_id(const Json& args, std::string_view command,
                                           std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  auto id = callback_id_of(*v);
  if (!id) return mismatched_argument(*v, command, key, "a callback id");
  return *id;
}

Result<std::optional<std::uint64_t>> optional_callback_id(const Json& args,
                                                          std::string_view command,
                                                          std::string_view key) {
  // Absent and null end here; a value that is present but malformed is still an error, not an
  // empty optional.
  if (!find_argument(args, key)) return std::optional<std::uint64_t>{};
  auto id = required_callback_id(args, command, key);
  PARVELL_RETURN_IF_ERROR(id);
  return std::optional<std::uint64_t>{*id};
}

Result<std::string> event_target(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return std::string();
  if (v->is_string()) return v->get<std::string>();
  if (!v->is_object()) return mismatched_argument(*v, command, key, "an event target");
  auto kind = v->find("kind");
  if (kind == v->end() || !kind->is_string()) {
    return make_error(invalid_args(key, command, "expected an event target with a `kind`"));
  }
  const auto& k = kind->get_ref<const std::string&>();
  // A `label` given with these kinds is ignored. Kinds are matched by exact case.
  if (k == "Any" || k == "App") return std::string();
  // These kinds are treated alike: only the label comes back, so the caller cannot tell from the
  // result whether a window or a webview was meant.
  if (k == "AnyLabel" || k == "Window" || k == "Webview" || k == "WebviewWindow") {
    auto label = v->find("label");
    if (label == v->end() || !label->is_string()) {
      return make_error(invalid_args(key, command, "the event target " + k + " needs a `label`"));
    }
    return label->get<std::string>();
  }
  return make_error(invalid_args(key, command, "unknown event target kind `" + k + "`"));
}

Result<SizeArg> required_size(const Json& args, std::string_view command, std::string_view key,
                              double scale) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  bool logical = false;
  const Json& inner = unwrap_unit(*v, logical);
  if (!inner.is_object()) return mismatched_argument(*v, command, key, "a size {width, height}");
  // `scale` matters only for the logical form: {"Logical": {"width": 800, "height": 600}} at 1.25
  // gives 1000 by 750.
  double s = logical ? scale : 1.0;
  // Sides are held to the int32 maximum, 2147483647, although SizeArg is unsigned. A side of 0 is
  // accepted.
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  auto width = scaled_number(inner, "width", command, key, s, 0, kMax);
  PARVELL_RETURN_IF_ERROR(width);
  auto height = scaled_number(inner, "height", command, key, s, 0, kMax);
  PARVELL_RETURN_IF_ERROR(height);
  return SizeArg{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

Result<PositionArg> required_position(const Json& args, std::string_view command,
                                      std::string_view key, double scale) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  bool logical = false;
  const Json& inner = unwrap_unit(*v, logical);
  if (!inner.is_object()) return mismatched_argument(*v, command, key, "a position {x, y}");
  double s = logical ? scale : 1.0;
  // Unlike sizes, coordinates may be negative. A double holds both int32 limits exactly, so a
  // value that passes the range test fits the casts below.
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  auto x = scaled_number(inner, "x", command, key, s, kMin, kMax);
  PARVELL_RETURN_IF_ERROR(x);
  auto y = scaled_number(inner, "y", command, key, s, kMin, kMax);
  PARVELL_RETURN_IF_ERROR(y);
  return PositionArg{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)};
}

Result<AttentionRequest> attention_request(const Json& args, std::string_view command,
                                           std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return AttentionRequest::Clear;
  // A float such as 1.0 is not an integer here and ends in the error, as do other integers such as
  // 0.
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n == 1) return AttentionRequest::Critical;
    if (n == 2) return AttentionRequest::Informational;
  }
  return make_error(invalid_args(
      key, command, "expected 1 (critical), 2 (informational) or null, found " + v->dump()));
}

Result<ResourceId> required_rid(const Json& args, std::string_view command, std::string_view key) {
  auto rid = optional_rid(args, command, key);
  PARVELL_RETURN_IF_ERROR(rid);
  if (!*rid) return missing_argument(command, key);
  return **rid;
}

Result<std::optional<ResourceId>> optional_rid(const Json& args, std::string_view command,
                                               std::string_view key) {
  auto value = optional_u64(args, command, key);
  PARVELL_RETURN_IF_ERROR(value);
  if (!*value) return std::optional<ResourceId>{};
  // optional_u64 lets through any unsigned 64-bit value, so the limit of ResourceId is checked
  // before the cast, which could otherwise drop high bits and name another resource.
  if (**value > std::numeric_limits<ResourceId>::max()) {
    return make_error(invalid_args(
        key, command, "invalid value: integer `" + std::to_string(**value) + "`, expected u32"));
  }
  return std::optional<ResourceId>{static_cast<ResourceId>(**value)};
}

Result<ImageData> image_from_args(const Json& args, std::string_view command) {
  auto width = optional_u64(args, command, "width");
  PARVELL_RETURN_IF_ERROR(width);
  if (!*width) return missing_argument(command, "width");
  auto height = optional_u64(args, command, "height");
  PARVELL_RETURN_IF_ERROR(height);
  if (!*height) return missing_argument(command, "height");
  // The sides must be bounded before they are multiplied: at the limit of 8192 the product is 8192
  // * 8192 * 4 = 268435456, while unchecked 64-bit sides could wrap round to a small count.
  for (auto [key, side] : {std::pair{"width", **width}, std::pair{"height", **height}}) {
    if (side == 0 || side > kMaxImageSide) {
      return make_error(invalid_args(key, command,
                                     "expected a side between 1 and " +
                                         std::to_string(kMaxImageSide) + " pixels, found " +
                                         std::to_string(side)));
    }
  }
  const Json* rgba = find_argument(args, "rgba");
  if (!rgba) return missing_argument(command, "rgba");
  if (!rgba->is_array()) return mismatched_argument(*rgba, command, "rgba", "a sequence of bytes");
  std::size_t expected = static_cast<std::size_t>(**width) * **height * 4;
  // Comparing the counts before reserving means that space is set aside only for as many bytes as
  // the page's array has entries. A 2 by 3 image needs 24.
  if (rgba->size() != expected) {
    return make_error(invalid_args("rgba", command,
                                   "expected width * height * 4 = " + std::to_string(expected) +
                                       " bytes, found " + std::to_string(rgba->size())));
  }
  ImageData image;
  image.width = static_cast<std::uint32_t>(**width);
  image.height = static_cast<std::uint32_t>(**height);
  image.rgba.reserve(expected);
  for (const auto& byte : *rgba) {
    // An unsigned value above the int64 maximum converts to a negative one and is refused by the
    // first comparison, so the cast to a byte sees only 0 to 255.
    if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
        byte.get<std::int64_t>() > 255) {
      return make_error(
          invalid_args("rgba", command, "expected bytes from 0 to 255, found " + byte.dump()));
    }
    image.rgba.push_back(static_cast<std::uint8_t>(byte.get<std::int64_t>()));
  }
  return image;
}

}  // namespace parvell::bridge
