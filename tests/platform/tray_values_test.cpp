#include "platform/linux/tray_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvell::platform::tray {
namespace {

TEST(TrayPixmap, ReordersEachPixelToAlphaRedGreenBlue) {
  TrayImage image;
  image.width = 2;
  image.height = 1;
  image.rgba = {0x10, 0x20, 0x30, 0x40, 0xA0, 0xB0, 0xC0, 0x00};
  auto argb = argb32_from_rgba(image);
  ASSERT_TRUE(argb) << argb.error();
  // The first pixel's 0x40 is its alpha and moves to the front. The second has alpha 0 and still
  // keeps its colour bytes.
  EXPECT_EQ(*argb, (std::vector<std::uint8_t>{0x40, 0x10, 0x20, 0x30, 0x00, 0xA0, 0xB0, 0xC0}));
}

TEST(TrayPixmap, RefusesABufferThatDoesNotMatchTheSize) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
  };
  // 32 by 32 needs 4096 bytes, so one short and four over both fail. In the last case 0x80000000 *
  // 4 would wrap to 0 in 32 bits and match the empty buffer.
  for (const Case& c : {Case{32, 32, 32 * 32 * 4 - 1}, Case{32, 32, 32 * 32 * 4 + 4},
                        Case{0, 32, 4}, Case{0x80000000u, 1, 0}}) {
    TrayImage image;
    image.width = c.width;
    image.height = c.height;
    image.rgba.resize(c.bytes);
    EXPECT_FALSE(argb32_from_rgba(image)) << c.width << "x" << c.height << " " << c.bytes;
  }
}

TEST(TrayMenuLabel, DoublesUnderscoresSoThatNoneBecomesAMnemonic) {
  EXPECT_EQ(escape_menu_label("Open Parvell"), "Open Parvell");
  EXPECT_EQ(escape_menu_label("my_site_"), "my__site__");
  EXPECT_EQ(escape_menu_label("__"), "____");
}

TEST(TrayShortcut, TranslatesModifiersAndKey) {
  struct Case {
    std::string accelerator;
    std::vector<std::string> keys;
  };
  // Modifiers match in any case and a letter is upper-cased. In "Ctrl++" the second plus is the
  // key.
  const Case cases[] = {
      {"CmdOrCtrl+Q", {"Control", "Q"}},
      {"Shift+alt+f", {"Shift", "Alt", "F"}},
      {"Super+F5", {"Super", "F5"}},
      {"Ctrl++", {"Control", "+"}},
      {"Escape", {"Escape"}},
  };
  for (const Case& c : cases) {
    auto keys = shortcut_keys(c.accelerator);
    ASSERT_TRUE(keys) << c.accelerator << ": " << keys.error();
    EXPECT_EQ(*keys, c.keys) << c.accelerator;
  }
}

TEST(TrayShortcut, RefusesMalformedAccelerators) {
  for (const char* accelerator : {"", "Ctrl+", "+Q", "Ctrl++Q", "Hyper+Q", "Q+Ctrl"}) {
    EXPECT_FALSE(shortcut_keys(accelerator)) << accelerator;
  }
}

}  // namespace
}  // namespace parvell::platform::tray
