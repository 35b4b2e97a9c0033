/*
 * Translates a key press or mouse button into the window command it stands for, with None for
 * input left to the page. Both functions are plain lookups that read only their arguments and keep
 * no state. A key matches only when its modifiers are exactly those of the shortcut, so
 * Ctrl+Shift+Q gives None although Ctrl+Q quits.
 */
#include "platform/gtk/window_keys.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

namespace parvell::platform::gtk {

WindowKey window_key(guint keyval, GdkModifierType state) {
  // The cases compare for equality, so a lock or mouse button bit left in here would make them
  // miss.
  const auto mods = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  // With Shift held the keyval is the capital letter; lowering it lets Ctrl+Shift+R reach the
  // GDK_KEY_r case.
  const guint key = gdk_keyval_to_lower(keyval);
  constexpr auto kNone = static_cast<GdkModifierType>(0);
  constexpr auto kCtrl = GDK_CONTROL_MASK;
  constexpr auto kShift = GDK_SHIFT_MASK;
  constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  constexpr auto kAlt = GDK_MOD1_MASK;
  switch (key) {
    case GDK_KEY_q:
      return mods == kCtrl ? WindowKey::Quit : WindowKey::None;
    case GDK_KEY_r:
      if (mods == kCtrl) return WindowKey::Reload;
      return mods == kCtrlShift ? WindowKey::ReloadBypassingCache : WindowKey::None;
    case GDK_KEY_F5:
      if (mods == kNone) return WindowKey::Reload;
      return mods == kShift || mods == kCtrl ? WindowKey::ReloadBypassingCache : WindowKey::None;
    case GDK_KEY_F11:
      return mods == kNone ? WindowKey::ToggleFullscreen : WindowKey::None;
    case GDK_KEY_w:
      return mods == kCtrl ? WindowKey::Close : WindowKey::None;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return mods == kAlt ? WindowKey::Back : WindowKey::None;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return mods == kAlt ? WindowKey::Forward : WindowKey::None;
    case GDK_KEY_Back:
      return mods == kNone ? WindowKey::Back : WindowKey::None;
    case GDK_KEY_Forward:
      return mods == kNone ? WindowKey::Forward : WindowKey::None;
    default:
      return WindowKey::None;
  }
}

WindowKey window_button(guint button) {
  if (button == 8) return WindowKey::Back;
  if (button == 9) return WindowKey::Forward;
  return WindowKey::None;
}

}  // namespace parvell::platform::gtk
