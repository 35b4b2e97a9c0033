// Binds release verification to libsodium (Ed25519 signatures, BLAKE2b-512 prehashing).
#include "update/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/semver.h"
#include "update/base64.h"

namespace parvell::update {

namespace {

bool is_utf8(const std::vector<std::uint8_t>& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > b.size()) {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Splits like a text reader: at "\n", with a "\r" before it dropped, and no empty last line
// after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = next;
  }
  return lines;
}

Result<std::string> decode_text(std::string_view encoded, std::string_view not_utf8_error) {
  auto bytes = base64_decode(encoded);
  if (!bytes) {
    return Error{bytes.error()};
  }
  if (!is_utf8(*bytes)) {
    return make_error(std::string(not_utf8_error));
  }
  return std::string(bytes->begin(), bytes->end());
}

Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t expected_size) {
  auto bytes = base64_decode(line);
  if (!bytes) {
    return Error{bytes.error()};
  }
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
  const auto lines = split_lines(*text);
  if (lines.size() < 2) {
    return make_error(std::string(kInvalidEncoding));
  }
  auto bin = decode_line(lines[1], 42);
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
  const auto lines = split_lines(*text);
  if (lines.size() < 4) {
    return make_error(std::string(kInvalidEncoding));
  }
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
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    sig.algorithm = Algorithm::Direct;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    return make_error(std::string(kUnsupportedAlgorithm));
  }
  std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bin->begin() + 10, 64, sig.signature.begin());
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
  if (sig->key_id != pk->key_id) {
    return make_error(std::string(kKeyIdMismatch));
  }

  bool valid = false;
  if (sig->algorithm == Signature::Algorithm::Prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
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
    global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                          sig->trusted_comment.end());
    valid = crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                        global_message.size(), pk->key.data()) == 0;
  }
  if (!valid) {
    return make_error(std::string(kVerificationFailed));
  }

  const auto signed_for = signed_version(sig->trusted_comment);
  if (!signed_for) {
    if (rule == SignedVersionRule::Required) {
      return make_error(std::string(kUnsignedVersion));
    }
    return {};
  }
  const auto a = SemVer::parse(strip_v(*signed_for));
  const auto b = SemVer::parse(strip_v(announced_version));
  const bool same = a.ok() && b.ok() ? *a == *b : *signed_for == announced_version;
  if (!same) {
    return make_error(signed_version_mismatch(*signed_for, announced_version));
  }
  return {};
}

}  // namespace parvell::update
