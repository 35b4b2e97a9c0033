// Release signatures in the minisign format, checked with libsodium's Ed25519 and BLAKE2b-512.
// A version named in the trusted comment ("version:1.4.0") is bound to the announced version.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::update {

// Whether a signature must name the version it was made for.
enum class SignedVersionRule { Optional, Required };

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // `encoded` is the base64 of a whole minisign public-key file (comment line, key line).
  static Result<PublicKey> decode(std::string_view encoded);
};

struct Signature {
  enum class Algorithm { Direct, Prehashed };  // "Ed" and "ED"
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // `encoded` is the base64 of a whole minisign signature file (four lines).
  static Result<Signature> decode(std::string_view encoded);
};

// Failure texts, shared with the tests.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kKeyIdMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kSignatureNotUtf8 =
    "The signature could not be decoded. It must be valid base64 and must be the contents of the "
    "`.sig` file generated when the release was built";
inline constexpr std::string_view kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// "The update was signed for version <signed> but the update endpoint announced version
// <announced>. The endpoint response may have been tampered with ..."
std::string signed_version_mismatch(std::string_view signed_version,
                                    std::string_view announced_version);

// The first TAB-separated field of the trusted comment that begins "version:", without that
// prefix; empty optional when there is none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Checks `package` against `signature` and `public_key` (both as the settings and the manifest
// carry them), then binds a signed version to `announced_version`. Reads nothing else.
Status verify(std::span<const std::uint8_t> package, std::string_view signature,
              std::string_view public_key, std::string_view announced_version,
              SignedVersionRule rule);

}  // namespace parvell::update
