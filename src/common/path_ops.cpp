/*
 * Works on path text alone, with two scanners. split keeps ".." as it stands and serves basename
 * and dirname, with extname built on basename; normalize has its own loop that folds ".." and
 * serves join and resolve. Both gather views into their input, which assemble copies into a new
 * string.
 */
#include "common/path_ops.h"

#include <array>

namespace parvell::paths {
namespace {

// The components point into the path given to split, so that string must outlive them.
struct Split {
  bool absolute = false;
  std::vector<std::string_view> components;
};

// Splits on "/", skipping empty components and "." except a leading one of a relative path, so
// that "./a" keeps its "." as a parent.
Split split(std::string_view path) {
  Split out;
  out.absolute = is_absolute(path);
  std::size_t at = 0;
  // A path ending in "/" takes one more pass with `at` equal to size(), which yields an empty
  // part; after the last part `at` is size() + 1 and the loop ends.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty()) {
      bool leading_dot = part == "." && !out.absolute && out.components.empty() && at == 0;
      if (part != "." || leading_dot) out.components.push_back(part);
    }
    at = end + 1;
  }
  return out;
}

std::string assemble(bool absolute, const std::vector<std::string_view>& components) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += '/';
    out += components[i];
  }
  return out;
}

std::string trim_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  Split parts = split(path);
  if (parts.components.empty() || parts.components.back() == "." ||
      parts.components.back() == "..") {
    return make_error("the path has no file name");
  }
  std::string name(parts.components.back());
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return name;
}

Result<std::string> dirname(std::string_view path) {
  Split parts = split(path);
  if (parts.components.empty()) return make_error("the path has no parent");
  // For "./a" split has kept the leading ".", so the answer is "." and not an empty string.
  parts.components.pop_back();
  return assemble(parts.absolute, parts.components);
}

Result<std::string> extname(std::string_view path) {
  auto name = basename(path);
  if (!name) return make_error("the path has no extension");
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return make_error("the path has no extension");
  // For "a." the start equals size(), which substr accepts and answers with an empty string.
  return name->substr(dot + 1);
}

std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string_view> stack;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name is folded away: "a/../../b" pops "a", then keeps the second "..", giving
      // "../b". In "/../b" the stack is empty and the ".." is dropped.
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(part);
      }
      continue;
    }
    stack.push_back(part);
  }
  std::string out = assemble(absolute, stack);
  if (out.empty()) out = ".";
  // The test of the last character keeps "/a/../" at "/" and not "//", while "a/../" becomes "./".
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // Tests the text so far, not the index: after a skipped empty first part, a separator here
    // would turn "a" into the absolute "/a".
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return ".";
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // For "/x", "/a", "b" this gathers "b", then "/a/b", and stops there, so "/x" is never read.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = is_absolute(*it);
  }
  // With no parts, or only empty ones, the result is `cwd` itself, normalized.
  if (!absolute) resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
  return trim_trailing_separators(normalize(resolved));
}

}  // namespace parvell::paths
