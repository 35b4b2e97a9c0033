/*
 * Checks the text of a tray count and the pixels that a badge changes. The image test draws a set
 * of badged icons for each mark and compares it, size by size, with the plain images made from the
 * same icons, so index i has to mean the same size in both lists. No reference pictures are
 * needed: the tests look at which regions change, which sets differ and which colours appear.
 */
#include "app/tray_badge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace parvell::app {
namespace {

std::vector<config::AppIconImage> icons() {
  return config::app_icon_images();
}

TEST(TrayBadge, CountsUpTo99ThenAPlus) {
  // The largest 64-bit value shows that the cut at 100 holds up to the end of the range.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1, "1"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "99+"}, {18446744073709551615ULL, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(badge_text(count), text) << count;
}

TEST(TrayBadge, EverySizeGetsItsOwnBadgeAndTheMarksDiffer) {
  const auto normal = tray_images(icons());
  ASSERT_GE(normal.size(), 4u);
  std::set<std::vector<std::uint8_t>> seen;
  for (const BadgeMark mark :
       {BadgeMark{1}, BadgeMark{7}, BadgeMark{42}, BadgeMark{100}, BadgeMark{5000}, BadgeMark{}}) {
    const auto badged = badged_images(icons(), mark);
    ASSERT_EQ(badged.size(), normal.size());
    // Joins the pixels of all sizes, so that two marks are compared as whole sets.
    std::vector<std::uint8_t> all;
    for (std::size_t i = 0; i < badged.size(); ++i) {
      const auto& image = badged[i];
      EXPECT_EQ(image.width, normal[i].width);
      EXPECT_EQ(image.height, normal[i].height);
      ASSERT_EQ(image.rgba.size(), normal[i].rgba.size());
      EXPECT_NE(image.rgba, normal[i].rgba) << image.width;
      // The badge sits in the top right corner; the bottom left quarter is the icon as it was.
      const std::uint32_t side = image.width;
      // For a side of 32 this compares rows 20 to 31 and columns 0 to 15. The extra eighth leaves
      // the badge some room below the middle.
      for (std::uint32_t y = side / 2 + side / 8; y < side; ++y) {
        for (std::uint32_t x = 0; x < side / 2; ++x) {
          const std::size_t at = (std::size_t{y} * side + x) * 4;
          ASSERT_EQ(0, std::memcmp(&image.rgba[at], &normal[i].rgba[at], 4))
              << side << " at " << x << "," << y;
        }
      }
      all.insert(all.end(), image.rgba.begin(), image.rgba.end());
    }
    // Counts above 99 all read "99+".
    if (mark && *mark > 99) {
      seen.insert(all);
      continue;
    }
    EXPECT_TRUE(seen.insert(all).second) << (mark ? std::to_string(*mark) : "dot");
  }
  // Six marks give five sets, as 100 and 5000 must draw the same pixels. A difference between them
  // would make it six.
  EXPECT_EQ(seen.size(), 5u);
}

TEST(TrayBadge, ACountIsWhiteOnRedInTheCorner) {
  for (const auto& image : badged_images(icons(), BadgeMark{8})) {
    const std::uint32_t side = image.width;
    int white = 0, red = 0;
    for (std::uint32_t y = 0; y < side / 2; ++y) {
      for (std::uint32_t x = side / 2; x < side; ++x) {
        const std::uint8_t* p = &image.rgba[(std::size_t{y} * side + x) * 4];
        if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) ++white;
        if (p[0] > 200 && p[1] < 80 && p[2] < 80 && p[3] == 255) ++red;
      }
    }
    EXPECT_GT(white, 0) << side;
    EXPECT_GT(red, white) << side;
  }
}

}  // namespace
}  // namespace parvell::app
