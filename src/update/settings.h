// The updater facility's settings, read from the JSON value stored under "updater" in the
// facility settings. Built once at registration and copied into every release handle; plain
// data, safe to read from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/url.h"

namespace parvell::update {

// Installer settings that only a Windows build uses; carried so that the shape is checked.
struct WindowsSettings {
  enum class InstallMode { BasicUi, Quiet, Passive };
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct Settings {
  std::vector<Url> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  WindowsSettings windows;

  // Keys may be written in camel case ("requireSignedVersion") or in lower case with hyphens
  // ("require-signed-version"); unknown keys are skipped. Unless insecure transport is
  // allowed, every endpoint must use https.
  static Result<Settings> from_json(const nlohmann::json& value);
};

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

}  // namespace parvell::update
