// The web view's own doors, where a page reaches past the bridge: downloads (WebKitDownload),
// new-window requests (decide-policy) and the context menu. Each is shut unless the service's
// top-level page asks from a user gesture, and then it goes only where the user says.
//
// Thread rule: main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/web_view.h"

namespace parvell::platform::gtk {

// Takes out of a context menu every item that would open a window or download.
void remove_window_and_download_items(WebKitContextMenu* menu);

class PageDoors {
 public:
  // Connects to `view`, which must outlive this object; `webview` is its platform face.
  PageDoors(WebKitWebView* view, WebView& webview, const WebViewSetup& setup);
  ~PageDoors();
  PageDoors(const PageDoors&) = delete;
  PageDoors& operator=(const PageDoors&) = delete;

  // The web context's download-started: every download of every view passes here first.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);

  // Whether the navigation came from the user's own input on the service's top-level page.
  bool from_service_gesture(WebKitNavigationAction* action) const;
  void take_download(WebKitDownload* download);
  // A page asked for a new window (window.open, or a link with a target).
  void new_window(WebKitNavigationAction* action);

  WebKitWebView* view_;
  WebView& webview_;
  WebViewSetup setup_;
  // The last navigation that the user started on the service's page: a download of the same
  // address that follows soon after is the one the user asked for.
  struct Gesture {
    std::string uri;
    gint64 at = 0;  // g_get_monotonic_time()
  };
  std::optional<Gesture> gesture_;
};

}  // namespace parvell::platform::gtk
