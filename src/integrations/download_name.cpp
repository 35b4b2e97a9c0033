/*
 * Reduces an outside name to one plain path component in a fixed order: repair the UTF-8, cut the
 * directories, drop characters, trim, then limit the length. Dropping has to precede trimming,
 * since a zero-width character before ".profile" would otherwise shield the leading dot.
 */
#include "integrations/download_name.h"

#include "common/unicode.h"

namespace parvell::integrations {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;

// A right-to-left override, for one, can make a name ending in "gpj.exe" show as if it ended in
// "exe.jpg".
bool is_dropped(char32_t c) {
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return true;
  if (c == 0x061c || c == 0x200e || c == 0x200f) return true;
  if (c >= 0x202a && c <= 0x202e) return true;
  if (c >= 0x2066 && c <= 0x2069) return true;
  if ((c >= 0x200b && c <= 0x200d) || c == 0x2060 || c == 0xfeff) return true;
  return false;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    Utf8Step step = decode_utf8(text, at);
    if (at + step.length > limit) break;
    at += step.length;
    end = at;
  }
  return text.substr(0, end);
}

// Removing dots can bare white space and the other way round, so this repeats until the size stays
// put: ". .a" takes two passes to become "a".
std::string_view trim_dots_and_space(std::string_view text) {
  for (;;) {
    std::string_view trimmed = trim_white_space(text);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    if (trimmed.size() == text.size()) return trimmed;
    text = trimmed;
  }
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::string valid = to_valid_utf8(suggested);
  std::string_view name = valid;
  // Both separators: a name made on another system may carry either.
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string kept;
  for (std::size_t at = 0; at < name.size();) {
    Utf8Step step = decode_utf8(name, at);
    if (!is_dropped(step.code_point)) kept.append(name.substr(at, step.length));
    at += step.length;
  }
  std::string_view trimmed = trim_dots_and_space(kept);
  std::string out(trimmed);
  if (out.size() > kMaxNameBytes) {
    std::string_view whole = out;
    std::string_view extension;
    // The dot counts towards the limit, and only the last suffix is kept: ".gz" of ".tar.gz".
    if (auto dot = whole.rfind('.');
        dot != std::string_view::npos && dot > 0 && whole.size() - dot <= kMaxExtensionBytes) {
      extension = whole.substr(dot);
    }
    // A 250-byte ASCII name ending in ".pdf" keeps 196 bytes of stem plus 4. As `whole` exceeds
    // the limit, the cut falls before the extension and cannot repeat it.
    std::string_view stem = cut_utf8(whole, kMaxNameBytes - extension.size());
    out = std::string(trim_dots_and_space(stem)) + std::string(extension);
  }
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

}  // namespace parvell::integrations
