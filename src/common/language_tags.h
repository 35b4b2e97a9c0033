// The user's preferred languages as language tags (BCP 47), read from the locale settings in the
// order gettext reads them, for what the web view tells the pages (navigator.languages) and the
// servers (Accept-Language).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvell {

// A POSIX locale name ("de_DE.UTF-8", "sr_RS@latin", "pt_BR") as a language tag ("de-DE",
// "sr-Latn-RS", "pt-BR"); none for the C and POSIX locales and for names that are no language.
std::optional<std::string> language_tag_of_locale(std::string_view locale);

// Reads one environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The languages in the order of preference: LANGUAGE (a colon-separated list, which gettext
// follows unless the locale is C or POSIX), then the locale of messages (the first set of
// LC_ALL, LC_MESSAGES, LANG). A tag with a region is followed by its bare language unless that
// comes anyway. Never empty: the C and POSIX locales, and settings that name no language, give
// "en-US".
std::vector<std::string> preferred_languages(const EnvironmentLookup& getenv);

}  // namespace parvell
