/*
 * Checks strict SemVer parsing, printing and ordering. Accepted texts must split into the expected
 * parts and print back unchanged; refused texts must give the exact error for the part that
 * failed. The ordering tests parse their versions first, so they rely on the parser being right.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace parvell {
namespace {

TEST(SemVer, ParsesAndPrintsStrictForms) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // Identifiers are split at dots alone, so hyphens stay inside them and "--" is a valid one. They
  // are kept as text, which lets "001" in build metadata print back with its zeros. The last row
  // is the largest value that fits in 64 bits.
  const Case cases[] = {
      {"1.0.0", 1, 0, 0, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
      {"1.2.3-0.3.7", 1, 2, 3, {"0", "3", "7"}, {}},
      {"1.2.3-x-y-z.--", 1, 2, 3, {"x-y-z", "--"}, {}},
      {"1.2.3+build.001", 1, 2, 3, {}, {"build", "001"}},
      {"1.0.0-rc.1+sha.5114f85", 1, 0, 0, {"rc", "1"}, {"sha", "5114f85"}},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RefusesLooseForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Leading zeros are refused in the three numbers and in numeric pre-release identifiers, while
  // build metadata may have them. The last row is one more than the largest 64-bit value and must
  // be an error instead of wrapping round to 0.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"v1.2.3", "unexpected character in major version number"},
      {" 1.2.3", "unexpected character in major version number"},
      {"1.2.3 ", "unexpected character in patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1..3", "empty minor version number"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character in build metadata"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Ascending; each strictly below the next. The first eight are SemVer 2.0.0's own example.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.0+build",  "1.0.0+build.2", "1.0.0+build.10",   "1.0.1-0",
      "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0",
  };
  std::vector<SemVer> parsed;
  for (const auto& t : ascending) parsed.push_back(*SemVer::parse(t));
  // The bound is written as i + 1 < size because size() - 1 would wrap round for an empty list.
  for (std::size_t i = 0; i + 1 < parsed.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_LT(parsed[i], parsed[i + 1]);
    EXPECT_GT(parsed[i + 1], parsed[i]);
    EXPECT_NE(parsed[i], parsed[i + 1]);
  }
  // The order is total and consistent: shuffling and sorting gives the list back.
  auto shuffled = parsed;
  // The fixed seed gives the same shuffle on every run, so a failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::sort(shuffled.begin(), shuffled.end());
  for (std::size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(shuffled[i].to_string(), ascending[i]);

  // Numeric build identifiers that differ only in leading zeros are still different versions.
  EXPECT_NE(*SemVer::parse("1.0.0+01"), *SemVer::parse("1.0.0+1"));
  EXPECT_EQ(*SemVer::parse("1.0.0+01"), *SemVer::parse("1.0.0+01"));
}

TEST(SemVer, RunningVersionAgainstReleases) {
  const SemVer current = *SemVer::parse("1.0.0");
  EXPECT_GT(*SemVer::parse("1.0.1"), current);
  EXPECT_EQ(*SemVer::parse("1.0.0"), current);
  // A pre-release ranks below its own release, so 1.0.0-rc.1 must not look newer than a running
  // 1.0.0.
  EXPECT_LT(*SemVer::parse("1.0.0-rc.1"), current);
}

}  // namespace
}  // namespace parvell
