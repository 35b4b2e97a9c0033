#include "platform/gtk/window_keys.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace parvell::platform::gtk {
namespace {

TEST(WindowKeys, TheKeysOfTheDesktopsWebClients) {
  const auto none = static_cast<GdkModifierType>(0);
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift = GDK_SHIFT_MASK;
  const auto alt = GDK_MOD1_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(ctrl | shift);
  const auto caps = GDK_LOCK_MASK;
  const auto num = GDK_MOD2_MASK;
  struct Case {
    guint keyval;
    GdkModifierType state;
    WindowKey expected;
  };
  const Case cases[] = {
      {GDK_KEY_F5, none, WindowKey::Reload},
      {GDK_KEY_r, ctrl, WindowKey::Reload},
      // Caps Lock and Num Lock change nothing; Shift makes Ctrl+R skip the cache.
      {GDK_KEY_R, static_cast<GdkModifierType>(ctrl | caps), WindowKey::Reload},
      {GDK_KEY_r, static_cast<GdkModifierType>(ctrl | num), WindowKey::Reload},
      {GDK_KEY_R, ctrl_shift, WindowKey::ReloadBypassingCache},
      {GDK_KEY_F5, shift, WindowKey::ReloadBypassingCache},
      {GDK_KEY_F5, ctrl, WindowKey::ReloadBypassingCache},
      {GDK_KEY_F11, none, WindowKey::ToggleFullscreen},
      {GDK_KEY_w, ctrl, WindowKey::Close},
      {GDK_KEY_q, ctrl, WindowKey::Quit},
      {GDK_KEY_Left, alt, WindowKey::Back},
      {GDK_KEY_Right, alt, WindowKey::Forward},
      {GDK_KEY_Back, none, WindowKey::Back},
      {GDK_KEY_Forward, none, WindowKey::Forward},
      // The page keeps everything else, the same keys with other modifiers included.
      {GDK_KEY_r, none, WindowKey::None},
      {GDK_KEY_r, alt, WindowKey::None},
      {GDK_KEY_w, ctrl_shift, WindowKey::None},
      {GDK_KEY_w, none, WindowKey::None},
      {GDK_KEY_F11, ctrl, WindowKey::None},
      {GDK_KEY_Left, none, WindowKey::None},
      {GDK_KEY_Left, ctrl, WindowKey::None},
      {GDK_KEY_Escape, none, WindowKey::None},
      {GDK_KEY_plus, ctrl, WindowKey::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_key(c.keyval, c.state), c.expected)
        << gdk_keyval_name(c.keyval) << " with state " << c.state;
  }
}

TEST(WindowKeys, TheMousesSideButtonsGoThroughTheHistory) {
  EXPECT_EQ(window_button(8), WindowKey::Back);
  EXPECT_EQ(window_button(9), WindowKey::Forward);
  for (guint button : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_EQ(window_button(button), WindowKey::None);
}

}  // namespace
}  // namespace parvell::platform::gtk
