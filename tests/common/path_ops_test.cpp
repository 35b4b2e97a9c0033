/*
 * Runs the path functions over tables of input and expected text. A missing expected value means
 * that the call must fail, which is not the same as an empty result: the parent of "a" is "",
 * while "/" has no parent. The working directory is an argument of resolve, so the results do not
 * depend on where the tests run.
 */
#include "common/path_ops.h"

#include <gtest/gtest.h>

namespace parvell::paths {
namespace {

struct NameCase {
  std::string path;
  std::optional<std::string> ext;
  std::optional<std::string> expected;  // nothing: an error
};

TEST(PathOps, Basename) {
  // Trailing slashes and a last "." are skipped to find the name, but a last ".." is an error. An
  // extension that does not match leaves the name whole.
  const NameCase cases[] = {
      {"/a/b.txt", {}, "b.txt"},   {"/a/b.txt", ".txt", "b"}, {"/a/b.txt", ".md", "b.txt"},
      {"/a/.txt", ".txt", ".txt"},  // never empties the name
      {"/a/b/", {}, "b"},          {"a//b/.", {}, "b"},       {"b", {}, "b"},
      {"/", {}, std::nullopt},     {"", {}, std::nullopt},    {"a/..", {}, std::nullopt},
      {".", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> ext;
    if (c.ext) ext = *c.ext;
    auto name = basename(c.path, ext);
    if (c.expected) {
      ASSERT_TRUE(name.ok()) << c.path;
      EXPECT_EQ(*name, *c.expected) << c.path;
    } else {
      EXPECT_FALSE(name.ok()) << c.path;
    }
  }
}

TEST(PathOps, DirnameAndExtname) {
  // The last part is cut off as text: "a/.." gives "a", as ".." is not resolved here.
  const std::pair<std::string, std::optional<std::string>> parents[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"},         {"a", ""},
      {"./a", "."},   {"a/..", "a"},   {"/", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [path, expected] : parents) {
    auto parent = dirname(path);
    // Compares success in both directions first, so the result is read only when there is one.
    ASSERT_EQ(parent.ok(), expected.has_value()) << path;
    if (expected) {
      EXPECT_EQ(*parent, *expected) << path;
    }
  }
  // "a." succeeds with an empty extension. A leading dot belongs to the name, so ".profile" has
  // none, and the dot in "a.b/c" belongs to the directory.
  const std::pair<std::string, std::optional<std::string>> extensions[] = {
      {"/a/b.tar.gz", "gz"},      {"a.", ""},          {"a.b/c", std::nullopt},
      {".profile", std::nullopt}, {"a", std::nullopt}, {"/", std::nullopt},
      {"dir/.x.y", "y"},
  };
  for (const auto& [path, expected] : extensions) {
    auto ext = extname(path);
    ASSERT_EQ(ext.ok(), expected.has_value()) << path;
    if (expected) {
      EXPECT_EQ(*ext, *expected) << path;
    }
  }
}

TEST(PathOps, NormalizeJoinResolve) {
  // A trailing slash is kept. In "a/../../b" the first ".." cancels "a" and the second has nothing
  // left to cancel, so it stays; after the root it is dropped.
  const std::pair<std::string, std::string> normalized[] = {
      {"/a/./b/../c", "/a/c"},
      {"a//b/", "a/b/"},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"a/..", "."},
      {"", "."},
      {"/", "/"},
      {"./", "./"},
      {"a/../../b", "../b"},
  };
  for (const auto& [path, expected] : normalized) EXPECT_EQ(normalize(path), expected) << path;

  // The parts are joined and then normalized: "/a/b/../c" becomes "/a/c".
  EXPECT_EQ(join({"/a", "b", "../c"}), "/a/c");
  EXPECT_EQ(join({"a", "/b"}), "a/b");  // a later absolute part does not reset the path
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(join({"", ""}), ".");

  EXPECT_EQ(resolve({"a", "b"}, "/home/u"), "/home/u/a/b");
  // Unlike in join, the last absolute part wins: "/x" is discarded, and "z/" is added to "/y"
  // without its trailing slash.
  EXPECT_EQ(resolve({"/x", "/y", "z/"}, "/home/u"), "/y/z");
  EXPECT_EQ(resolve({}, "/home/u"), "/home/u");
  EXPECT_EQ(resolve({"../.."}, "/home"), "/");
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute(""));
}

}  // namespace
}  // namespace parvell::paths
