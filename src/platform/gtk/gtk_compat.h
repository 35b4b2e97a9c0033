// Display-server specifics of GTK 3 kept in one place (X11's headers define macros such as
// Status and None that clash with ordinary names, so they are included only in gtk_compat.cpp).
#pragma once

#include <gtk/gtk.h>

namespace parvell::platform::gtk {

// The display server's current time for focus requests, or GDK_CURRENT_TIME where there is none.
guint32 current_server_time(GtkWindow* window);

// False where the display server never tells a client where its windows are (Wayland): GTK then
// reports made-up positions and ignores moves.
bool display_reports_window_positions();

// The display server's kind, for the log: "X11", "Wayland", or GDK's name for another backend.
const char* display_server_name();

}  // namespace parvell::platform::gtk
