// Semantic versions (Semantic Versioning 2.0.0, strict form).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, dot-separated in text
  std::vector<std::string> build;  // build metadata identifiers

  // Strict parse: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build parts, no
  // leading zeros in numeric parts, no surrounding blanks, no leading "v".
  static Result<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence of SemVer 2.0.0, then build metadata as the last tie-breaker so that two
  // versions that differ only in build metadata are not equal.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace parvell
