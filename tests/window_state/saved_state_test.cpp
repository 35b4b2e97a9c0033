/*
 * Pins down the saved-state file format from both sides: the exact text that serialize_state
 * writes, and which texts parse_state accepts. Writing is checked against a literal and then read
 * back for equality. Reading runs through a table of texts built from one valid record by small
 * string edits, so that most rejected cases differ from an accepted one in a single detail. The
 * last test covers the limits of the flag bits.
 */
#include "window_state/saved_state.h"

#include <gtest/gtest.h>

namespace parvell::window_state {
namespace {

TEST(StateFile, IsPrettyPrintedWithTheTenKeysInOrder) {
  WindowStateMap states;
  states["main"] = SavedWindowState{1200, 800, 100, 60, 40, 30, false, true, true, false};
  // Inserted second but expected first, since the output is ordered by label. The negative x
  // checks that positions keep their sign.
  states["about"] = SavedWindowState{400, 300, -1920, 0, 5, 6, true, false, false, true};
  EXPECT_EQ(serialize_state(states),
            R"({
  "about": {
    "width": 400,
    "height": 300,
    "x": -1920,
    "y": 0,
    "prev_x": 5,
    "prev_y": 6,
    "maximized": true,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  },
  "main": {
    "width": 1200,
    "height": 800,
    "x": 100,
    "y": 60,
    "prev_x": 40,
    "prev_y": 30,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
}
)");
  // An empty map still gives a complete object with a final newline, and the table below checks
  // that "{}" reads back as valid.
  EXPECT_EQ(serialize_state({}), "{}\n");
  EXPECT_EQ(parse_state(serialize_state(states)), states);
}

// A record with every key, into which a case splices its own text.
std::string file_with(const std::string& record_body) {
  return R"({"main": {)" + record_body + "}}";
}

// Ends without a comma, so a case can append its own `, "key": value` or a lone comma to break the
// syntax.
const std::string kValidBody =
    R"("width": 1200, "height": 800, "x": 100, "y": 60, "prev_x": 40, "prev_y": 30, )"
    R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)";

// The valid file with the value of "width" written as `value`.
std::string with_width(const std::string& value) {
  std::string body = kValidBody;
  // Replaces the first "1200", which is the width because that key comes first; 4 is the length of
  // that text. The value goes in verbatim, so a string needs its own quotes.
  body.replace(body.find("1200"), 4, value);
  return file_with(body);
}

TEST(StateFile, ReadsStrictlyAndAnyFaultEmptiesTheWholeFile) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Limits are tested on both sides: width 4294967295 is accepted and 4294967296 is not, and x and
  // y get the same treatment around the signed 32-bit range. A repeated key is refused in the
  // record, yet accepted inside an ignored extra value. The truncated case keeps 60 characters,
  // which ends just after the opening quote of "prev_x".
  const Case cases[] = {
      {"valid", file_with(kValidBody), true},
      {"extra keys are ignored",
       file_with(kValidBody + R"(, "zoom": 1.5, "extra": {"a": 1, "a": 2})"), true},
      {"extreme values",
       file_with(
           R"("width": 4294967295, "height": 0, "x": -2147483648, "y": 2147483647, "prev_x": 0, )"
           R"("prev_y": 0, "maximized": true, "visible": false, "decorated": false, "fullscreen": true)"),
       true},
      {"empty object", "{}", true},
      {"missing prev_y",
       file_with(R"("width": 1200, "height": 800, "x": 100, "y": 60, "prev_x": 40, )"
                 R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)"),
       false},
      {"repeated key", file_with(kValidBody + R"(, "x": 5)"), false},
      {"repeated label", R"({"main": {)" + kValidBody + R"(}, "main": {)" + kValidBody + "}}",
       false},
      {"width written plainly", with_width("1201"), true},
      {"width as string", with_width("\"1200\""), false},
      {"width as float", with_width("1200.0"), false},
      {"maximized as number",
       file_with(R"("width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1, "prev_y": 1, )"
                 R"("maximized": 0, "visible": true, "decorated": true, "fullscreen": false)"),
       false},
      {"negative width", with_width("-1"), false},
      {"width beyond u32", with_width("4294967296"), false},
      {"x beyond i32",
       file_with(R"("width": 1, "height": 1, "x": 2147483648, "y": 1, "prev_x": 1, "prev_y": 1, )"
                 R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)"),
       false},
      {"y below i32",
       file_with(R"("width": 1, "height": 1, "x": 1, "y": -2147483649, "prev_x": 1, "prev_y": 1, )"
                 R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)"),
       false},
      {"null value", with_width("null"), false},
      {"truncated", file_with(kValidBody).substr(0, 60), false},
      {"trailing comma", file_with(kValidBody + ","), false},
      {"text after the object", file_with(kValidBody) + " {}", false},
      {"record not an object", R"({"main": [1, 2]})", false},
      {"top level not an object", "[]", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_state(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name << ": " << c.text;
  }
  // The table only shows that a text is accepted; this checks that each value lands in its own
  // field.
  auto parsed = parse_state(file_with(kValidBody));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("main"),
            (SavedWindowState{1200, 800, 100, 60, 40, 30, false, true, true, false}));
}

TEST(StateFlags, AcceptsOnlyTheSixFlags) {
  EXPECT_EQ(StateFlags::from_bits(0)->bits, 0u);
  EXPECT_EQ(StateFlags::from_bits(63)->bits, 63u);
  // Six flags fill bits 0 to 5, so 63 is the largest valid value and 64 the first beyond it. Bit
  // 40 would vanish if the value were narrowed to 32 bits before the check, leaving 0, which is
  // valid.
  EXPECT_FALSE(StateFlags::from_bits(64));
  EXPECT_FALSE(StateFlags::from_bits(1ull << 40));
  EXPECT_EQ(kConfiguredFlags.bits, 7u);
  EXPECT_EQ(kAllFlags.bits, 63u);
}

}  // namespace
}  // namespace parvell::window_state
