// Binds release verification to libsodium (Ed25519 signatures, BLAKE2b-512 prehashing).
#include "update/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/semver.h"
#include "common/unicode.h"
#include "update/base64.h"

namespace parvell::update {

namespace {

// The lines of a minisign file: exactly `count` of them, each ended by "\n" (the last one may
// lack it). Extra lines, a blank line at the end and "\r" are not the format.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  if (text.find('\r') != std::string_view::npos) return std::nullopt;
  // One newline at most is dropped: "a\nb\n" gives two lines, while "a\nb\n\n" gives a third,
  // empty one and fails a count of two. The views point into the caller's text, which must outlive
  // them.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

Result<std::string> decode_text(std::string_view encoded, std::string_view not_utf8_error) {
  // A base64 failure keeps its own message; `not_utf8_error` is used only for bytes that decoded
  // but are not valid text.
  auto bytes = base64_decode(encoded);
  if (!bytes) {
    return Error{bytes.error()};
  }
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text)) {
    return make_error(std::string(not_utf8_error));
  }
  return text;
}

Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t expected_size) {
  auto bytes = base64_decode(line);
  if (!bytes) {
    return Error{bytes.error()};
  }
  // The exact size lets callers copy from fixed offsets without further bounds checks.
  if (bytes->size() != expected_size) {
    return make_error(std::string(kInvalidEncoding));
  }
  return bytes;
}

void ensure_sodium() {
  // sodium_init is idempotent and safe to call from several threads.
  if (sodium_init() < 0) {
    std::abort();
  }
}

std::string_view strip_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') {
    s.remove_prefix(1);
  }
  return s;
}

}  // namespace

Result<PublicKey> PublicKey::decode(std::string_view encoded) {
  auto text = decode_text(
      encoded,
      "The public key could not be decoded. It must be valid base64 of the minisign public "
      "key file");
  if (!text) {
    return Error{text.error()};
  }
  const auto lines = split_lines(*text, 2);
  if (!lines) {
    return make_error(std::string(kInvalidEncoding));
  }
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The comment line
  // before it is not examined.
  auto bin = decode_line((*lines)[1], 42);
  if (!bin) {
    return Error{bin.error()};
  }
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') {
    return make_error(std::string(kUnexpectedAlgorithm));
  }
  PublicKey pk;
  std::copy_n(bin->begin() + 2, 8, pk.key_id.begin());
  std::copy_n(bin->begin() + 10, 32, pk.key.begin());
  return pk;
}

Result<Signature> Signature::decode(std::string_view encoded) {
  auto text = decode_text(encoded, kSignatureNotUtf8);
  if (!text) {
    return Error{text.error()};
  }
  const auto maybe_lines = split_lines(*text, 4);
  if (!maybe_lines) {
    return make_error(std::string(kInvalidEncoding));
  }
  const auto& lines = *maybe_lines;
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto bin = decode_line(lines[1], 74);
  if (!bin) {
    return Error{bin.error()};
  }
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (!lines[2].starts_with(kPrefix)) {
    return make_error(std::string(kInvalidEncoding));
  }
  auto global = decode_line(lines[3], 64);
  if (!global) {
    return Error{global.error()};
  }
  Signature sig;
  // The case of the second letter decides what was signed: "Ed" the package itself, "ED" its
  // BLAKE2b-512 digest.
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    sig.algorithm = Algorithm::Direct;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    return make_error(std::string(kUnsupportedAlgorithm));
  }
  std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bin->begin() + 10, 64, sig.signature.begin());
  // Kept without the prefix, because the global signature is computed over the signature bytes and
  // the comment's text alone.
  sig.trusted_comment = std::string(lines[2].substr(kPrefix.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::string signed_version_mismatch(std::string_view signed_version,
                                    std::string_view announced_version) {
  std::string out = "The update was signed for version ";
  out += signed_version;
  out += " but the update endpoint announced version ";
  out += announced_version;
  out +=
      ". The endpoint response may have been tampered with to force installing a different "
      "release.";
  return out;
}

// In "timestamp:1", a tab, "version:1.4.0" the second field matches and gives "1.4.0". The view
// points into `trusted_comment`. A bare "version:" gives an empty string, which still counts as a
// signed version.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = trusted_comment.find('\t', start);
    const std::string_view field = trusted_comment.substr(
        start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.starts_with(kField)) {
      return field.substr(kField.size());
    }
    if (tab == std::string_view::npos) {
      return std::nullopt;
    }
    start = tab + 1;
  }
}

// Works from the outside in: decode both texts, compare key ids, check the package signature, then
// the global one, and only then use the version in the comment. A failed step keeps the later ones
// from running.
Status verify(std::span<const std::uint8_t> package, std::string_view signature,
              std::string_view public_key, std::string_view announced_version,
              SignedVersionRule rule) {
  ensure_sodium();
  auto pk = PublicKey::decode(public_key);
  if (!pk) {
    return Error{pk.error()};
  }
  auto sig = Signature::decode(signature);
  if (!sig) {
    return Error{sig.error()};
  }
  // Gives a wrong key its own message before the package is hashed. Equal ids prove nothing; the
  // signature checks below do that.
  if (sig->key_id != pk->key_id) {
    return make_error(std::string(kKeyIdMismatch));
  }

  bool valid = false;
  if (sig->algorithm == Signature::Algorithm::Prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // crypto_generichash is BLAKE2b; at its largest output, 64 bytes, and without a key it yields
    // the BLAKE2b-512 digest that the signature covers.
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                        pk->key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(sig->signature.data(), package.data(), package.size(),
                                        pk->key.data()) == 0;
  }
  if (valid) {
    // The global signature covers the signature bytes and the trusted comment, so that the
    // comment (and the version in it) cannot be edited after signing.
    std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
    // The bytes must be joined in this order, signature first, as that is how they were signed.
    global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                          sig->trusted_comment.end());
    valid = crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                        global_message.size(), pk->key.data()) == 0;
  }
  if (!valid) {
    return make_error(std::string(kVerificationFailed));
  }

  // Read only now, when the global signature has vouched for the comment.
  const auto signed_for = signed_version(sig->trusted_comment);
  if (!signed_for) {
    // Under Optional, a valid signature that names no version is accepted, whatever version was
    // announced.
    if (rule == SignedVersionRule::Required) {
      return make_error(std::string(kUnsignedVersion));
    }
    return {};
  }
  const auto a = SemVer::parse(strip_v(*signed_for));
  const auto b = SemVer::parse(strip_v(announced_version));
  // With both parsed, "v1.4.0" and "1.4.0" are equal. If either does not parse, the raw texts must
  // match exactly, including any leading "v".
  const bool same = a.ok() && b.ok() ? *a == *b : *signed_for == announced_version;
  if (!same) {
    return make_error(signed_version_mismatch(*signed_for, announced_version));
  }
  return {};
}

}  // namespace parvell::update
