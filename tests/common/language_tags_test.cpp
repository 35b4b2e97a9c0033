/*
 * Checks how POSIX locale names turn into language tags, and how the locale variables turn into an
 * ordered list of preferred languages. The variables are passed in through a lookup function, so
 * the cases do not depend on the environment the tests run in.
 */
#include "common/language_tags.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parvell {
namespace {

// The codeset after the dot is dropped. Of the modifiers, @latin becomes the script, placed before
// the region, while @euro is dropped. A region of two letters or three digits is accepted, but DEU
// and D1 make the whole name unreadable.
TEST(LanguageTagOfLocale, PosixNamesBecomeLanguageTags) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"de_DE.UTF-8", "de-DE"},
      {"de_DE", "de-DE"},
      {"de", "de"},
      {"pt_BR.utf8", "pt-BR"},
      {"en_US.ISO-8859-1", "en-US"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"de_DE@euro", "de-DE"},
      {"es_419", "es-419"},
      {"ast_ES", "ast-ES"},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"", std::nullopt},
      {"d", std::nullopt},
      {"deutsch_DE", std::nullopt},
      {"de_DEU", std::nullopt},
      {"1a_DE", std::nullopt},
      {"de_D1", std::nullopt},
  };
  for (const auto& [locale, tag] : cases) {
    EXPECT_EQ(language_tag_of_locale(locale), tag) << locale;
  }
}

std::vector<std::string> languages(const std::map<std::string, std::string>& env) {
  // Answers nullptr for an unset variable, as getenv does. The pointers lead into the map's own
  // strings, which outlive the call.
  return preferred_languages([&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(PreferredLanguages, FollowTheOrderGettextReadsTheLocaleIn) {
  using Env = std::map<std::string, std::string>;
  using Tags = std::vector<std::string>;
  // A bare language follows the last tag of its language unless it was listed earlier itself. With
  // LANGUAGE de_DE::de_DE:bogus-name:C and LANG de_AT, the first entry gives de-DE, the next four
  // add nothing, LANG adds de-AT, and de closes the list.
  const std::vector<std::pair<Env, Tags>> cases = {
      {{}, {"en-US"}},
      {{{"LANG", "C.UTF-8"}}, {"en-US"}},
      {{{"LANG", "POSIX"}}, {"en-US"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de-DE", "de"}},
      // LC_MESSAGES before LANG, LC_ALL before both.
      {{{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, {"de-DE", "de"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR", "fr"}},
      {{{"LC_ALL", "it_IT.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE"}},
       {"it-IT", "it"}},
      // LANGUAGE comes first, but not for the C locale, which ignores it as gettext does.
      {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, {"fr", "de", "de-DE"}},
      {{{"LANGUAGE", "pt_BR:en_GB"}, {"LANG", "de_DE.UTF-8"}},
       {"pt-BR", "pt", "en-GB", "en", "de-DE", "de"}},
      {{{"LANGUAGE", "fr:de"}, {"LANG", "C.UTF-8"}}, {"en-US"}},
      // Repeated or unreadable entries are left out; nothing readable at all gives en-US.
      {{{"LANGUAGE", "de_DE::de_DE:bogus-name:C"}, {"LANG", "de_AT.UTF-8"}},
       {"de-DE", "de-AT", "de"}},
      {{{"LANG", "klingon_QO.UTF-8"}}, {"en-US"}},
  };
  for (const auto& [env, tags] : cases) {
    std::string shown;
    for (const auto& [k, v] : env) shown += k + "=" + v + " ";
    EXPECT_EQ(languages(env), tags) << shown;
  }
}

}  // namespace
}  // namespace parvell
