/*
 * Builds a Settings value from the stored JSON, stopping at the first field that has the wrong
 * type or content and returning the reason. Keys are looked up through find, which accepts two
 * spellings and tells an absent key from a failed lookup, so that absent optional fields keep the
 * defaults of the struct. The rule on https endpoints comes last because it needs both the
 * endpoint list and the flag that lifts it.
 */
#include "update/settings.h"

#include <optional>

#include "common/json_text.h"

namespace parvell::update {

namespace {

using Json = nlohmann::json;

std::string quoted(std::string_view key) {
  return "`" + std::string(key) + "`";
}

// Finds a key under its camel-case name or its hyphenated one. Giving both is a duplicate.
Result<const Json*> find(const Json& object, std::string_view camel, std::string_view hyphen) {
  const auto a = object.find(std::string(camel));
  // A key with one spelling, such as "pubkey", is looked up only once; a second lookup would find
  // the same member and report it as a duplicate.
  const auto b = hyphen == camel ? object.end() : object.find(std::string(hyphen));
  if (a != object.end() && b != object.end()) {
    return make_error("duplicate field " + quoted(camel));
  }
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  // Absent is a success with a null pointer. A non-null result points into `object`, which must
  // outlive it.
  return static_cast<const Json*>(nullptr);
}

Status read_bool(const Json& object, std::string_view camel, std::string_view hyphen, bool& out) {
  auto found = find(object, camel, hyphen);
  PARVELL_RETURN_IF_ERROR(found);
  // An absent key leaves `out` untouched; a key set to null is present and fails the boolean
  // check.
  if (*found == nullptr) return {};
  if (!(*found)->is_boolean()) {
    return make_error(type_mismatch_reason(**found, "a boolean"));
  }
  out = (*found)->get<bool>();
  return {};
}

Status read_windows(const Json& value, WindowsSettings& out) {
  if (!value.is_object()) {
    return make_error(type_mismatch_reason(value, "struct WindowsConfig"));
  }
  auto mode = find(value, "installMode", "install-mode");
  PARVELL_RETURN_IF_ERROR(mode);
  if (*mode != nullptr) {
    const Json& m = **mode;
    if (!m.is_string()) {
      return make_error(type_mismatch_reason(m, "a string"));
    }
    const auto text = m.get<std::string>();
    // Values, like keys, may be hyphenated, but only this one has two words. The match is
    // case-sensitive, so "Quiet" is an unknown variant.
    if (text == "basicUi" || text == "basic-ui") {
      out.install_mode = WindowsSettings::InstallMode::BasicUi;
    } else if (text == "quiet") {
      out.install_mode = WindowsSettings::InstallMode::Quiet;
    } else if (text == "passive") {
      out.install_mode = WindowsSettings::InstallMode::Passive;
    } else {
      return make_error("unknown variant `" + text +
                        "`, expected one of `basicUi`, `quiet`, `passive`");
    }
  }
  auto args = find(value, "installerArgs", "installer-args");
  PARVELL_RETURN_IF_ERROR(args);
  if (*args != nullptr) {
    const Json& a = **args;
    if (!a.is_array()) {
      return make_error(type_mismatch_reason(a, "a sequence"));
    }
    for (const Json& item : a) {
      if (!item.is_string()) {
        return make_error(type_mismatch_reason(item, "a string"));
      }
      out.installer_args.push_back(item.get<std::string>());
    }
  }
  return {};
}

}  // namespace

Result<Settings> Settings::from_json(const Json& value) {
  if (!value.is_object()) {
    return make_error(type_mismatch_reason(value, "struct Config"));
  }
  Settings s;

  auto endpoints = find(value, "endpoints", "endpoints");
  PARVELL_RETURN_IF_ERROR(endpoints);
  if (*endpoints != nullptr) {
    const Json& list = **endpoints;
    if (!list.is_array()) {
      return make_error(type_mismatch_reason(list, "a sequence"));
    }
    for (const Json& item : list) {
      if (!item.is_string()) {
        return make_error(type_mismatch_reason(item, "a string"));
      }
      auto url = Url::parse(item.get_ref<const std::string&>());
      if (!url) {
        return make_error("invalid value: string " + item.dump() + ", expected " + url.error());
      }
      s.endpoints.push_back(std::move(*url));
    }
  }

  auto pubkey = find(value, "pubkey", "pubkey");
  PARVELL_RETURN_IF_ERROR(pubkey);
  // This is the one required key. Only its presence and type are checked here; the text is decoded
  // when PublicKey::decode runs during verification.
  if (*pubkey == nullptr) {
    return make_error("missing field `pubkey`");
  }
  if (!(*pubkey)->is_string()) {
    return make_error(type_mismatch_reason(**pubkey, "a string"));
  }
  s.pubkey = (*pubkey)->get<std::string>();

  struct Flag {
    std::string_view camel;
    std::string_view hyphen;
    // Pointing at the member lets one loop read every flag into `s`; a new flag needs its line in
    // kFlags to be read at all.
    bool Settings::*member;
  };
  static constexpr Flag kFlags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &Settings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &Settings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &Settings::dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &Settings::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &Settings::allow_downgrades},
  };
  for (const Flag& flag : kFlags) {
    if (auto st = read_bool(value, flag.camel, flag.hyphen, s.*flag.member); !st) {
      return Error{st.error()};
    }
  }

  auto windows = find(value, "windows", "windows");
  PARVELL_RETURN_IF_ERROR(windows);
  if (*windows != nullptr) {
    if (auto st = read_windows(**windows, s.windows); !st) {
      return Error{st.error()};
    }
  }

  // Runs after the flags are read, since the default of false would otherwise refuse an http
  // endpoint that the settings allow. An empty endpoint list passes.
  if (!s.dangerous_insecure_transport_protocol) {
    for (const Url& endpoint : s.endpoints) {
      if (endpoint.scheme != "https") {
        return make_error(std::string(kInsecureEndpoint));
      }
    }
  }
  return s;
}

}  // namespace parvell::update
