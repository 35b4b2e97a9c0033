// Lexical path operations offered to pages (POSIX rules). Nothing here touches the file
// system. Every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell::paths {

// POSIX paths: "/" is the only separator and a path is absolute when it starts with it.
bool is_absolute(std::string_view path);

// The last component, trailing separators and "." components ignored. When `ext` is given and
// the name ends with it (and is longer than it), that suffix is removed. Fails for a path
// without a name: "", "/", "..", "a/..".
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = {});

// The path without its last component: "/a/b" -> "/a", "/a" -> "/", "a" -> "". Fails for a
// path that has no parent: "" and "/".
Result<std::string> dirname(std::string_view path);

// The extension of the last component without its dot: "a.tar.gz" -> "gz", "a." -> "". Fails
// when the name has none: "a", ".profile", "/".
Result<std::string> extname(std::string_view path);

// Removes "." components and repeated separators and folds "name/.." pairs. ".." above the
// root is dropped; leading ".." of a relative path are kept. A trailing separator is kept. An
// empty result is ".".
std::string normalize(std::string_view path);

// Joins the parts with separators and normalizes; absolute parts after the first do not reset
// the path ("a", "/b" -> "a/b"). No parts, or only empty ones, give ".".
std::string join(const std::vector<std::string>& parts);

// Resolves the parts from right to left until an absolute path is formed, starting at `cwd`
// otherwise, and normalizes without a trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

}  // namespace parvell::paths
