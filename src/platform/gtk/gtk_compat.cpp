// Binds to GDK's X11 backend for the server time stamp, and to its Wayland backend to tell the two
// apart.
#include "platform/gtk/gtk_compat.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace parvell::platform::gtk {

guint32 current_server_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#else
  (void)window;
#endif
  return GDK_CURRENT_TIME;
}

bool display_reports_window_positions() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return false;
#endif
  return true;
}

const char* display_server_name() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return "no display";
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return "Wayland";
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return "X11";
#endif
  return G_OBJECT_TYPE_NAME(display);
}

}  // namespace parvell::platform::gtk
