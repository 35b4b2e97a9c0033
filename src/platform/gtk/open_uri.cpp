#include "platform/gtk/open_uri.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

namespace parvell::platform {

Status open_uri_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  // A relative reference or a bare word would be looked up as a file name by some handlers;
  // only absolute URIs with a scheme are handed on.
  if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return make_error("not a URI: " + text);
  }
  // The display's launch context passes a startup-notification id, so that the browser window
  // may take the focus from us.
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                         : nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  if (context != nullptr) g_object_unref(context);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return make_error("cannot open " + uri + ": " + text);
  }
  return {};
}

}  // namespace parvell::platform
