/*
 * Turns POSIX locale settings into an ordered list of language tags. preferred_languages()
 * collects locale names through the caller's lookup, converts each with language_tag_of_locale(),
 * drops the names that give no tag and the repeated tags, and then adds bare languages. It keeps
 * views of the strings the lookup returns, so these must stay valid and unchanged until the call
 * ends.
 */
#include "common/language_tags.h"

#include <algorithm>
#include <cctype>

namespace parvell {
namespace {

// The character tests take an int that must be in unsigned char range; a negative char from a
// non-ASCII byte would be undefined behaviour without the cast.
bool all_of(std::string_view text, int (*is)(int)) {
  return std::all_of(text.begin(), text.end(),
                     [is](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.") || locale.starts_with("C@");
}

}  // namespace

std::optional<std::string> language_tag_of_locale(std::string_view locale) {
  if (locale.empty() || is_c_locale(locale)) return std::nullopt;
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  // The modifier is cut off first because it stands last: "sr_RS.UTF-8@latin" gives "latin" and
  // leaves "sr_RS.UTF-8". Cutting at the dot first would lose it.
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view language = locale, territory;
  if (auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    language = locale.substr(0, underscore);
    territory = locale.substr(underscore + 1);
  }
  if (language.size() < 2 || language.size() > 3 || !all_of(language, &isalpha)) {
    return std::nullopt;
  }
  // A territory is two letters or a three-digit area code, so "es_419" becomes "es-419".
  const bool territory_ok = territory.empty() ||
                            (territory.size() == 2 && all_of(territory, &isalpha)) ||
                            (territory.size() == 3 && all_of(territory, &isdigit));
  if (!territory_ok) return std::nullopt;
  std::string tag = lower(language);
  // Of the modifiers, only the script ones have a language tag of their own.
  if (modifier == "latin") tag += "-Latn";
  // The script goes in before the territory, the order a language tag requires. Other modifiers
  // leave no trace: "de_DE@euro" gives "de-DE".
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (!territory.empty()) tag += "-" + upper(territory);
  return tag;
}

std::vector<std::string> preferred_languages(const EnvironmentLookup& getenv) {
  auto value = [&getenv](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  // A variable set to the empty string counts as not set, so the next one is asked.
  std::string_view locale = value("LC_ALL");
  if (locale.empty()) locale = value("LC_MESSAGES");
  if (locale.empty()) locale = value("LANG");

  std::vector<std::string> names;
  if (!locale.empty() && !is_c_locale(locale)) {
    std::string_view list = value("LANGUAGE");
    while (!list.empty()) {
      auto colon = list.find(':');
      // Without a further colon, substr takes the whole rest. An empty entry, as in "de::en",
      // becomes an empty name that yields no tag later.
      names.emplace_back(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    names.emplace_back(locale);
  }

  std::vector<std::string> tags;
  auto add = [&tags](const std::string& tag) {
    // The first occurrence keeps its place, so a locale that LANGUAGE already lists does not move.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  for (const auto& name : names) {
    if (auto tag = language_tag_of_locale(name)) add(*tag);
  }
  // "de-DE" alone would leave a server without "de" to fall back to; it follows the last tag of
  // its language.
  std::vector<std::string> with_bare;
  // For example, the tags de-DE, en-US, de-AT become de-DE, en-US, en, de-AT, de: "de" waits for
  // de-AT, the last German tag.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    with_bare.push_back(tags[i]);
    const std::string bare = tags[i].substr(0, tags[i].find('-'));
    if (bare == tags[i] || std::find(tags.begin(), tags.end(), bare) != tags.end()) continue;
    if (std::find(with_bare.begin(), with_bare.end(), bare) != with_bare.end()) continue;
    bool later_same_language = false;
    for (std::size_t j = i + 1; j < tags.size(); ++j) {
      if (tags[j].substr(0, tags[j].find('-')) == bare) later_same_language = true;
    }
    if (!later_same_language) with_bare.push_back(bare);
  }
  if (with_bare.empty()) with_bare.push_back("en-US");
  return with_bare;
}

}  // namespace parvell
