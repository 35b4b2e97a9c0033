// libFuzzer target for release signatures: the minisign public-key and signature files (and the
// base64 around them), and the verification of a fuzzed signature over a fixed package.
//
// Every input is read three ways: as an encoded public key, as an encoded signature, and as
// the signature of the fixed package under two fixed keys. Key A signed the seeds
// (fuzz/corpus/signature); key B's secret was thrown away unused. The target traps when
//  - anything verifies under key B;
//  - something verifies under key A that is not one of the signatures A made;
//  - a fuzzed public key verifies a signature of key A without being key A.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "update/signature.h"

namespace {

using namespace parvell::update;

constexpr std::string_view kPackage = "parvell fuzz package\n";

constexpr std::string_view kKeyA =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDQ2NDMxRDUzODU3ODg3NApSV1IwaUZjNDFURmtS"
    "S3l6Z2xnd2tIS090OEdSR1RuL3BSSEo2MG12aWdibHdGUm9rbU0xbUlXdQo=";
constexpr std::string_view kKeyB =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0FEQjA2QTg5QTgzM0ZBQQpSV1NxUDRPYXFBYmJP"
    "cFAxeFRZR1MyOXFDMFc5S09GVHdZTTJkdUZmT25OcmVrK2Y1ekJCM0pMLwo=";

// What key A signed: kPackage, prehashed with a version in the trusted comment, and directly
// without one.
constexpr std::string_view kSignedByA[] = {
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVSMGlGYzQxVEZrUlAx"
    "dktlL1M1dTE4YUpOdXpGUVQzdzFPczZQVjBNRHBoRUdrWmp0WmE4MndnRzRjcGZMdXhTSUJTeUs4NTlmOXRQWUNYemJs"
    "T01rRUdnaXdsZmRCZlFNPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6cGFydmVsbC50"
    "YXIuZ3oJdmVyc2lvbjoxLjIuMwpPMU92M3plWUhUckdjVWh6Qkl0QWpKYXFDYzN0NnQzQStGTUxPYkJ0N0pSN2FzTHh1"
    "MndWZGR2a0RiT0EwWEREbVZYbzdaODBhN0lsbDVHV3lRa0lEdz09Cg==",
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldSMGlGYzQxVEZrUkxC"
    "d1F0azB6UXlKa0hVNmhoY1BoU3AyQWpYN2tjallLVVE4QVE5OFNHVVpHS0VvalV0QlZBRmF4OGZSd1ZwTTZRVUoxT1pI"
    "cmh0YWNFcmVQNGgvZmcwPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6cGFydmVsbC50"
    "YXIuZ3oKUE5NbW1PL2pqQTVKdnduRm8reThNa0xkUG9wVk1sQ3ZMS3d6cFJmNHVIYk43SWQ3cHNyQk9oM2pWTjByc2or"
    "ZTRNM2hudHNzZTdGdS9IdGQ5U0VEQ2c9PQo=",
};

bool same(const Signature& a, const Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

bool made_by_a(const Signature& s) {
  return std::any_of(std::begin(kSignedByA), std::end(kSignedByA), [&](std::string_view known) {
    auto k = Signature::decode(known);
    if (!k) __builtin_trap();  // the fixture itself must read
    return same(*k, s);
  });
}

std::span<const std::uint8_t> package() {
  return {reinterpret_cast<const std::uint8_t*>(kPackage.data()), kPackage.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As a public key: one that verifies A's signature is A.
  if (auto key = PublicKey::decode(text); key) {
    const auto a = PublicKey::decode(kKeyA);
    if (verify(package(), kSignedByA[0], text, "1.2.3", SignedVersionRule::Required).ok() &&
        (key->key != a->key || key->key_id != a->key_id)) {
      __builtin_trap();
    }
  } else if (key.error().empty()) {
    __builtin_trap();
  }

  // As a signature.
  const auto signature = Signature::decode(text);
  if (signature) (void)signed_version(signature->trusted_comment);

  for (const auto rule : {SignedVersionRule::Optional, SignedVersionRule::Required}) {
    const auto under_b = verify(package(), text, kKeyB, "1.2.3", rule);
    if (under_b.ok()) __builtin_trap();
    const auto under_a = verify(package(), text, kKeyA, "v1.2.3", rule);
    if (under_a.ok() && (!signature || !made_by_a(*signature))) __builtin_trap();
    if (under_a.ok() && rule == SignedVersionRule::Required &&
        signed_version(signature->trusted_comment) == std::nullopt) {
      __builtin_trap();
    }
    // A signed version binds: the same signature never verifies for another version.
    if (under_a.ok() && signed_version(signature->trusted_comment) &&
        verify(package(), text, kKeyA, "1.2.4", rule).ok()) {
      __builtin_trap();
    }
    if (!under_a.ok() && under_a.error().empty()) __builtin_trap();
  }
  return 0;
}
