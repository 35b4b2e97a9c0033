/* The baseline of the start-up benchmark: a GTK 3 window holding one WebKitGTK 4.1 web view that
 * loads the URL given as the last argument. It adds nothing of its own (no settings, scripts,
 * data manager or output), so it shows what WebKit itself costs in time and memory.
 *
 *   bench_bare_webview [--show-after MS] URL
 *
 * With --show-after the window is created hidden and shown MS milliseconds later, as the program
 * shows its own window, so that the cost of that choice can be told apart from the rest.
 *
 * SIGUSR1 hides the window and SIGUSR2 shows it again, so that a benchmark can hide it as the
 * program under test hides its own (the bare window has no path of its own to do so). */

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean show_window(gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

static gboolean hide_window(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

static gboolean show_again(gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  long show_after_ms = -1;
  const char* url = NULL;
  if (argc == 2) {
    url = argv[1];
  } else if (argc == 4 && strcmp(argv[1], "--show-after") == 0) {
    char* end = NULL;
    show_after_ms = strtol(argv[2], &end, 10);
    if (*argv[2] != '\0' && *end == '\0' && show_after_ms >= 0) url = argv[3];
  }
  if (url == NULL) {
    g_printerr("usage: %s [--show-after MS] URL\n", argv[0]);
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show(view);
  g_unix_signal_add(SIGUSR1, hide_window, window);
  g_unix_signal_add(SIGUSR2, show_again, window);
  if (show_after_ms < 0) {
    gtk_widget_show(window);
  } else {
    g_timeout_add((guint)show_after_ms, show_window, window);
  }
  gtk_main();
  return 0;
}
