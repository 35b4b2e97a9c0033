// Bounds on the texts that a page hands to the desktop (window titles, tray tooltips,
// notifications): a longer text is cut, with an ellipsis, so that a page cannot make the
// desktop shell lay out or carry megabytes of text in the program's name. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parvell::integrations {

// Titles of windows and tray icons, and tray tooltips.
inline constexpr std::size_t kMaxTitleCharacters = 1024;
// Notifications.
inline constexpr std::size_t kMaxNotificationTitleCharacters = 256;
inline constexpr std::size_t kMaxNotificationBodyCharacters = 4096;

// `text` if it has at most `max_characters` characters (code points; a byte that is not UTF-8
// counts as one), else its first `max_characters` - 1 characters and "…".
std::string cut_text(std::string text, std::size_t max_characters);

// The same for a text from a page, where `what` names it ("window title"): the first cut of each
// kind is logged, later ones are not, so that a page that sends long texts in a loop does not
// fill the log.
std::string cut_page_text(std::string text, std::size_t max_characters, std::string_view what);

}  // namespace parvell::integrations
