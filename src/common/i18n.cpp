// Binds native texts to GNU gettext (glibc's libintl).
#include "common/i18n.h"

#include <libintl.h>

#include <clocale>
#include <system_error>

namespace parvell {

void init_translations(const std::filesystem::path& locale_directory) {
  std::setlocale(LC_ALL, "");
  // An empty path, as translations_directory() gives when it finds nothing, leaves gettext's
  // default catalogue directory in force.
  if (!locale_directory.empty()) bindtextdomain(kTextDomain, locale_directory.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::filesystem::path translations_directory(const std::filesystem::path& executable_directory) {
  if (executable_directory.empty()) return {};
  std::error_code ignored;
  for (auto candidate : {executable_directory / "share" / "locale",
                         executable_directory.parent_path() / "share" / "locale"}) {
    // The error_code overload makes a candidate that cannot be examined count as no directory
    // instead of throwing, so the next one is tried.
    if (std::filesystem::is_directory(candidate, ignored)) return candidate.lexically_normal();
  }
  return {};
}

std::string tr(const char* text) {
  return dgettext(kTextDomain, text);
}

std::string tr_n(const char* singular, const char* plural, std::uint64_t count) {
  // The number only chooses the plural form; a "{count}" stays in the text until fill() replaces
  // it.
  return dngettext(kTextDomain, singular, plural, static_cast<unsigned long>(count));
}

std::string fill(std::string text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + std::string(name) + "}";
    // The search goes on behind the inserted value, so a value that contains its own mark is not
    // replaced again and the loop ends.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

}  // namespace parvell
