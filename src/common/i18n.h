// Native texts in the user's language: every text the program itself shows (tray menu, dialogs,
// local pages, the command line's help) goes through tr() and is looked up in the program's
// message catalogue (gettext, domain "parvell-desktop"). The template of the catalogue is
// po/parvell-desktop.pot; `cmake --build build --target pot` writes it again from the sources.
//
//   tr("Quit")                                  a text
//   tr_n("{count} more alert", "{count} more alerts", n)   a text that depends on a number
//   fill(tr("Restart to install {version}"), {{"version", v}})   named placeholders
//   N_("Try again")                             marks a text for the template, translated later
//
// Placeholders are named in braces so that a translation may put them in another order. A
// comment that starts with "TRANSLATORS:" just before a text goes into the template.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace parvell {

inline constexpr const char* kTextDomain = "parvell-desktop";

// Marks a text for the template without translating it.
#define N_(text) text

// The user's locale for every category (as the environment sets it), and the program's
// catalogue from `locale_directory` (<dir>/<lang>/LC_MESSAGES/parvell-desktop.mo). Call once at
// start, on the main thread, before any other thread exists. Texts come out as UTF-8 whatever
// the locale's character set.
void init_translations(const std::filesystem::path& locale_directory);

// Where the catalogues of the running program lie: share/locale beside the executable (a
// release bundle, a build directory), else ../share/locale (an installation under a prefix such
// as /usr). Empty when neither exists.
std::filesystem::path translations_directory(const std::filesystem::path& executable_directory);

// The translation of `text` in the user's language, or `text` itself. Any thread.
std::string tr(const char* text);
std::string tr_n(const char* singular, const char* plural, std::uint64_t count);

// `text` with each "{name}" replaced by its value; "{count}" in a tr_n text is replaced too when
// it is given. Unknown names are left as they stand.
std::string fill(std::string text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace parvell
