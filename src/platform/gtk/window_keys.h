// The keys and mouse buttons that the window handles itself, as the desktop's web clients do,
// before the page sees them.
#pragma once

#include <gdk/gdk.h>

namespace parvell::platform::gtk {

enum class WindowKey {
  None,                  // the page's
  Quit,                  // Ctrl+Q: the application menu's Quit
  Reload,                // F5, Ctrl+R
  ReloadBypassingCache,  // Ctrl+Shift+R, Shift+F5, Ctrl+F5
  ToggleFullscreen,      // F11
  Close,                 // Ctrl+W: as the title bar's close button
  Back,                  // Alt+Left, the keyboard's Back key, the mouse's back button
  Forward,               // Alt+Right, the keyboard's Forward key, the mouse's forward button
};

// What a key press does; `state` is the event's modifier state (only Shift, Ctrl, Alt, Super
// count, so Caps Lock and Num Lock change nothing).
WindowKey window_key(guint keyval, GdkModifierType state);

// What a mouse button press does (buttons 8 and 9 are the side buttons: back and forward).
WindowKey window_button(guint button);

}  // namespace parvell::platform::gtk
