// Unicode helpers for texts that come from pages.
#pragma once

#include <string_view>

namespace parvell {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing Unicode white space. Bytes that are not UTF-8 count as
// text, never as white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace parvell
