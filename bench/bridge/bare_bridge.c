/* The baseline of the bridge benchmark: a GTK 3 window with one WebKitGTK 4.1 web view and two
 * script message handlers with reply. "bench" answers every message at once, inside the signal,
 * with a constant JSON text of the same shape as the program's answer to `version`; "benchidle"
 * answers the same from an idle callback of the main loop, which shows what one extra trip
 * through the main loop adds. Neither reads the message: no parsing, admission or dispatch. The
 * only argument is the URL to load. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kAnswer[] = "{\"ok\":\"1.0.0\"}";

static void answer(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* value = jsc_value_new_string(context, kAnswer);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  answer(reply, jsc_value_get_context(value));
  return TRUE;
}

typedef struct {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
} Deferred;

static gboolean answer_later(gpointer data) {
  Deferred* deferred = data;
  answer(deferred->reply, deferred->context);
  webkit_script_message_reply_unref(deferred->reply);
  g_object_unref(deferred->context);
  g_free(deferred);
  return G_SOURCE_REMOVE;
}

static gboolean on_message_idle(WebKitUserContentManager* manager, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  Deferred* deferred = g_new0(Deferred, 1);
  deferred->reply = webkit_script_message_reply_ref(reply);
  deferred->context = g_object_ref(jsc_value_get_context(value));
  g_idle_add_full(G_PRIORITY_DEFAULT, answer_later, deferred, NULL);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare bridge");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "benchidle",
                                                                         NULL);
  g_signal_connect(manager, "script-message-with-reply-received::benchidle",
                   G_CALLBACK(on_message_idle), NULL);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
