/*
 * Checks how zoom levels, one for each window label, are parsed, saved and dropped. A level given
 * to remember reaches the state directory, where a new ZoomLevels reads it back; level 1 is stored
 * as no entry at all.
 */
#include "window_state/zoom_levels.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/files.h"

namespace parvell::window_state {
namespace {

TEST(ZoomLevels, AFileGivesOnlyTheLevelsInRange) {
  using Levels = std::map<std::string, double, std::less<>>;
  // Both ends of the range, 0.2 and 10, are accepted, while 0.1 and 10.5 are dropped. Text that is
  // not a JSON object gives no levels.
  const std::vector<std::pair<std::string, Levels>> cases = {
      {R"({"main": 1.4})", {{"main", 1.4}}},
      {R"({"main": 0.2, "other": 10})", {{"main", 0.2}, {"other", 10}}},
      {R"({"main": 0.1, "a": 10.5, "b": "1.4", "c": null, "d": [1], "e": -1})", {}},
      {R"([1.4])", {}},
      {R"({"main": 1.4)", {}},
      {"", {}},
  };
  for (const auto& [text, levels] : cases) EXPECT_EQ(parse_zoom_levels(text), levels) << text;
}

TEST(ZoomLevels, ALevelIsKeptAcrossStartsAndLevelOneLeavesNoEntry) {
  test::TempDir dir;
  {
    ZoomLevels zoom(dir.path());
    EXPECT_EQ(zoom.level("main"), std::nullopt);
    ASSERT_TRUE(zoom.remember("main", 1.2).ok());
    ASSERT_TRUE(zoom.remember("main", 1.4).ok());
  }
  EXPECT_EQ(ZoomLevels(dir.path()).level("main"), 1.4);
  {
    ZoomLevels zoom(dir.path());
    ASSERT_TRUE(zoom.remember("main", 1.0).ok());
  }
  // Dropping the last entry rewrites the file as an empty object and does not delete it.
  EXPECT_EQ(test::read_file(dir.path() / kZoomFileName), "{}\n");
  EXPECT_EQ(ZoomLevels(dir.path()).level("main"), std::nullopt);
}

TEST(ZoomLevels, AStateDirectoryThatCannotBeFoundOrWrittenFailsTheSaveOnly) {
  EXPECT_EQ(ZoomLevels(Error{"no home"}).remember("main", 1.4).error(), "no home");
  EXPECT_TRUE(ZoomLevels(Error{"no home"}).remember("main", 1.0).ok())
      << "level 1 has nothing to write";

  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  ZoomLevels blocked(dir.path() / "file" / "state");
  EXPECT_FALSE(blocked.remember("main", 1.4).ok());
  // The directory is usable here, so it is the value that is refused: NaN compares false with both
  // ends of a range.
  EXPECT_FALSE(ZoomLevels(dir.path()).remember("main", std::nan("")).ok());
}

}  // namespace
}  // namespace parvell::window_state
