// The web view's own doors, where a page reaches past the bridge: downloads (WebKitDownload),
// navigations and new-window requests (decide-policy) and the context menu. The program decides
// what goes through them (WebViewSetup's decide_request and decide_download); the context menu
// never offers a window or a download.
//
// Thread rule: main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

  // What the program is asked about a navigation or a new window.
  PageRequest request_of(WebKitNavigationAction* action, PageRequest::Kind kind) const;
  void take_download(WebKitDownload* download);
  // A page asked for a new window (window.open, or a link with a target).
  void new_window(WebKitNavigationAction* action);

  WebKitWebView* view_;
  WebView& webview_;
  WebViewSetup setup_;
};

}  // namespace parvell::platform::gtk
