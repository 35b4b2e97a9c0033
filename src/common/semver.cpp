/*
 * Parses strict semantic versions, prints them and puts them in a total order. Parsing cuts the
 * text at its separators into a numeric core, pre-release and build parts, then validates each
 * part on its own; the first failure becomes the result. Identifiers are stored as text exactly as
 * written, so a parsed version prints back as its input. Comparison goes from the core through the
 * pre-release to the build metadata and relies on the parser's rule that no identifier is empty.
 */
#include "common/semver.h"

#include <algorithm>

namespace parvell {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not a number, which the comparison and the leading-zero checks rely on.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// One of MAJOR, MINOR, PATCH: digits without a leading zero, within 64 bits.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) {
    return make_error("empty " + std::string(what) + " version number");
  }
  if (!all_digits(text)) {
    return make_error("unexpected character in " + std::string(what) + " version number");
  }
  // A lone "0" is a valid number; "01" is not.
  if (text.size() > 1 && text[0] == '0') {
    return make_error("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit of 5
    // still fits and gives UINT64_MAX, while for 6 the limit drops to 1844674407370955160 and the
    // number is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return make_error("value of " + std::string(what) + " version number exceeds u64::MAX");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of a pre-release (numeric ones without leading zeros) or of build
// metadata (any non-empty alphanumerics and hyphens).
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  const std::string what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a trailing dot: after "alpha." start equals the text's length, and substr there
    // yields an empty part instead of throwing.
    if (part.empty()) {
      return make_error("empty identifier segment in " + what);
    }
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return make_error("unexpected character in " + what);
    }
    // Only wholly numeric identifiers are held to this rule: "01" is refused, but "0" and "0a"
    // pass. Build metadata may contain "001".
    if (pre_release && part.size() > 1 && part[0] == '0' && all_digits(part)) {
      return make_error("invalid leading zero in pre-release identifier");
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return out;
}

// Identifier order of SemVer 2.0.0 item 11: numeric identifiers numerically and below
// alphanumeric ones, which compare in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros the longer number is the greater one. Build metadata may carry
    // leading zeros, so strip them first and let the text decide a remaining tie.
    const auto strip = [](const std::string& s) {
      // A string of zeros strips to an empty view. The views point into the caller's strings,
      // which outlive them.
      const std::size_t nz = s.find_first_not_of('0');
      return std::string_view(s).substr(nz == std::string::npos ? s.size() : nz);
    };
    const std::string_view sa = strip(a);
    const std::string_view sb = strip(b);
    // Comparing lengths first orders numbers of any size without converting them: "9" is below
    // "10", though its text sorts after it.
    if (sa.size() != sb.size()) {
      return sa.size() <=> sb.size();
    }
    if (const auto c = sa.compare(sb); c != 0) {
      return c <=> 0;
    }
    // Reached when the values are equal, such as "007" and "7"; comparing the full text keeps them
    // distinct, with "007" first.
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) {
    return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

// The first differing identifier decides. If one list is a prefix of the other, the shorter ranks
// lower, so "alpha" comes before "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += '.';
    }
    out += parts[i];
  }
  return out;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) {
    return make_error("empty string, expected a semver version");
  }
  SemVer v;
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  // The '+' has to be cut off before the search for '-', because build metadata may contain
  // hyphens: "1.0.0+a-b" has no pre-release. A second '+' stays in the build text and is refused
  // there as a character.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    // The flag tells "1.0.0+" from "1.0.0": both leave an empty build text, but the first must
    // fail as an empty identifier.
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // Splits at the first hyphen only; later ones belong to the identifiers, as in "1.0.0-a-b".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  const std::size_t dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) {
    // Checks the number first, so that "x" is reported as a bad major number and "1" as a missing
    // minor one.
    auto major = parse_number(rest, "major");
    if (!major) {
      return Error{major.error()};
    }
    return make_error("unexpected end of input while parsing minor version number");
  }
  const std::size_t dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    return make_error("unexpected end of input while parsing patch version number");
  }
  if (rest.find('.', dot2 + 1) != std::string_view::npos) {
    return make_error("unexpected character '.' after patch version number");
  }
  auto major = parse_number(rest.substr(0, dot1), "major");
  if (!major) {
    return Error{major.error()};
  }
  auto minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) {
    return Error{minor.error()};
  }
  auto patch = parse_number(rest.substr(dot2 + 1), "patch");
  if (!patch) {
    return Error{patch.error()};
  }
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    auto pre = parse_identifiers(pre_text, true);
    if (!pre) {
      return Error{pre.error()};
    }
    v.pre = std::move(*pre);
  }
  if (has_build) {
    auto build = parse_identifiers(build_text, false);
    if (!build) {
      return Error{build.error()};
    }
    v.build = std::move(*build);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // An empty list means that the part is absent, so its separator is left out as well.
  if (!pre.empty()) {
    out += "-" + join(pre);
  }
  if (!build.empty()) {
    out += "+" + join(build);
  }
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (const auto c = a.major <=> b.major; c != 0) {
    return c;
  }
  if (const auto c = a.minor <=> b.minor; c != 0) {
    return c;
  }
  if (const auto c = a.patch <=> b.patch; c != 0) {
    return c;
  }
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    // Needs its own step because compare_lists would rank the empty list lowest, putting 1.0.0
    // below 1.0.0-rc.1.
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto c = compare_lists(a.pre, b.pre); c != 0) {
    return c;
  }
  // Build metadata has no precedence, but a fixed order keeps two versions that differ only
  // in it apart; no metadata ranks first.
  return compare_lists(a.build, b.build);
}

}  // namespace parvell
