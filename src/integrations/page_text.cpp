#include "integrations/page_text.h"

#include <mutex>
#include <set>

#include "common/unicode.h"
#include "logging/log.h"

namespace parvell::integrations {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Cuts `text` in place; answers whether it was cut.
bool cut_in_place(std::string& text, std::size_t max_characters) {
  // Most texts are short enough in bytes alone.
  if (text.size() <= max_characters) return false;
  std::size_t at = 0;
  std::size_t count = 0;
  std::size_t keep = 0;  // the end of the first max_characters - 1 characters
  while (at < text.size()) {
    if (count == max_characters) {
      text.resize(keep);
      text += kEllipsis;
      return true;
    }
    at += decode_utf8(text, at).length;
    ++count;
    if (count + 1 == max_characters) keep = at;
  }
  return false;
}

}  // namespace

std::string cut_text(std::string text, std::size_t max_characters) {
  cut_in_place(text, max_characters);
  return text;
}

std::string cut_page_text(std::string text, std::size_t max_characters, std::string_view what) {
  const std::size_t bytes = text.size();
  if (!cut_in_place(text, max_characters)) return text;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(std::string(what)).second) return text;
  }
  logging::info(logging::kAppTarget, "a page's " + std::string(what) + " of " +
                                         std::to_string(bytes) + " bytes was cut to " +
                                         std::to_string(max_characters) +
                                         " characters (further cuts are not logged)");
  return text;
}

}  // namespace parvell::integrations
