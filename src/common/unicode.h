// UTF-8 and Unicode helpers for texts that come from outside: pages, launches, signature files.
// One strict decoder serves them all. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parvell {

// One step of decoding. For well-formed UTF-8, `valid` is true and `length` is the sequence's
// length (1 to 4). Otherwise `length` is the length of the maximal ill-formed subpart there
// (at least 1), the unit that Unicode replaces with one U+FFFD.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the sequence that starts at `at` (< text.size()) by the table of well-formed byte
// sequences of the Unicode standard: overlong forms, surrogates, values past U+10FFFF and cut-off
// sequences are not UTF-8.
Utf8Step decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing Unicode white space. Bytes that are not UTF-8 count as
// text, never as white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace parvell
