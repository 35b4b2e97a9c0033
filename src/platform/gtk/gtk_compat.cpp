// Binds to GDK's X11 backend for the server time stamp.
#include "platform/gtk/gtk_compat.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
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

}  // namespace parvell::platform::gtk
