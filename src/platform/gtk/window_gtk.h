// A GTK 3 top-level window holding one WebKitGTK web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "common/backoff.h"
#include "platform/gtk/page_dialogs.h"
#include "platform/gtk/page_doors_gtk.h"
#include "platform/gtk/window_keys.h"
#include "platform/window.h"

namespace parvell::platform::gtk {

class BackendGtk;

class WebViewGtk final : public WebView {
 public:
  WebViewGtk(std::string label, WebKitWebView* view) : label_(std::move(label)), view_(view) {}
  const std::string& label() const override { return label_; }
  std::string url() const override;
  Status navigate(const std::string& url) override;
  Status set_zoom(double level) override;
  double zoom() const override;
  void evaluate_script(const std::string& script) override;
  void evaluate_bridge_script(const std::string& script) override;
  Result<PhysicalSize> size() const override;
  Result<PhysicalPosition> position() const override;

  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  WebKitWebView* view_;
};

class WindowGtk final : public Window, public std::enable_shared_from_this<WindowGtk> {
 public:
  // Builds the window and its web view; nothing is shown.
  static Result<std::shared_ptr<WindowGtk>> create(BackendGtk& backend,
                                                   const WindowOptions& options,
                                                   WebKitWebContext* context, WebViewSetup setup,
                                                   WindowListener listener);
  ~WindowGtk() override;

  const std::string& label() const override { return label_; }
  WebView& webview() override { return *webview_; }
  void start_loading() override;

  Status show() override;
  Status hide() override;
  Status close() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_focus() override;
  Status set_activation_token(const std::string& token) override;
  void retry_after_network_return() override;
  Status set_fullscreen(bool fullscreen) override;
  Status set_decorations(bool decorated) override;
  Status set_title(const std::string& title) override;
  Status request_user_attention(std::optional<AttentionKind> kind) override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;

  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_resizable() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_maximizable() const override { return true; }
  Result<bool> is_minimizable() const override { return true; }
  Result<bool> is_closable() const override { return gtk_window_get_deletable(window_); }
  Result<bool> is_always_on_top() const override { return always_on_top_; }
  Result<bool> is_enabled() const override { return gtk_widget_get_sensitive(GTK_WIDGET(window_)); }
  Result<bool> needs_attention() const override { return gtk_window_get_urgency_hint(window_); }
  Result<std::string> title() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<double> scale_factor() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  std::optional<std::chrono::steady_clock::time_point> last_user_input() const override {
    return last_user_input_;
  }

  GtkWindow* gtk_window() const { return window_; }
  // The page's dialogs in this window, one at a time.
  PageDialogs& page_dialogs() { return *page_dialogs_; }

 private:
  WindowGtk(BackendGtk& backend, std::string label) : backend_(backend), label_(std::move(label)) {}

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_zoom_changed(WebKitWebView*, GParamSpec*, gpointer self);
  // Does what a key or mouse button of the window's own stands for; false for the page's.
  bool act_on(WindowKey key);
  // A touch in the web view: the user's own input in the window.
  static gboolean on_touch(GtkWidget*, GdkEvent* event, gpointer self);
  // Keeps when the user last gave input in the window (see last_user_input()).
  void note_input(const GdkEvent* event);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_load_failed_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_web_close(WebKitWebView*, gpointer self);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_responsive_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_response_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
  static void on_back_to_service(GtkButton*, gpointer self);
  void emit(WindowEvent& event);
  // Reports a move or resize that configure events announced, if one is pending.
  void sample_geometry();
  void show_fallback(const char* failing_uri);
  bool is_fallback(const char* uri) const;
  bool is_service(const char* uri) const;
  // A load of the main frame failed: the window's own page says why, the change is logged once,
  // and the service is tried again after the link's wait.
  void fail(const LoadFailure& failure);
  // The service's page was committed: a failure before it is over.
  void service_shown();
  void schedule_retry(std::chrono::milliseconds wait);
  void cancel_retry();
  void schedule_network_retry();
  // Loads the service's address: every load the program starts by itself goes there.
  void load_service();
  // Shows the bar that names the host of a page outside the service's addresses, or hides it.
  void update_outside_bar(const char* uri);
  void install_scripts();
  // Gives a window that is not shown yet its size, so that its page loads at that size.
  void lay_out_hidden();
  void arm_stall_timer();
  void disarm_stall_timer();
  // Loads the page of a web process that ended again, at once or after the backoff's wait.
  void recover(WebKitWebProcessTerminationReason reason);
  void reload_now();
  void cancel_reload();
  bool is_reloading_page(const char* uri) const;
  double scale() const;

  BackendGtk& backend_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  std::unique_ptr<WebViewGtk> webview_;
  std::unique_ptr<PageDialogs> page_dialogs_;
  std::unique_ptr<PageDoors> doors_;
  WebViewSetup setup_;
  WindowListener listener_;
  WindowOptions options_;

  GdkWindowState state_ = GdkWindowState(0);
  // unminimize() asked the window manager to restore the window, which has not reported it yet.
  bool deiconify_requested_ = false;
  bool always_on_top_ = false;
  bool destroyed_ = false;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  bool geometry_sample_pending_ = false;
  bool scripts_installed_ = false;
  guint stall_timer_ = 0;
  // The activation token of the launch the window is shown for, until it is presented.
  std::string activation_token_;
  // The last page committed in the view is the connecting page shown for a failed load.
  bool showing_fallback_ = false;
  // Recovery from an ended web process: the page to load again, the pending reload, and the
  // wait before an unanswering web process is ended.
  std::string reload_uri_;
  guint reload_timer_ = 0;
  guint unresponsive_timer_ = 0;
  Backoff reload_backoff_;
  std::optional<std::chrono::steady_clock::time_point> last_user_input_;
  // Whether the service is shown, and when to try it again.
  ServiceLink link_;
  guint retry_timer_ = 0;
  bool network_retry_pending_ = false;
  // The bar above the view while a page outside the service's addresses is shown.
  GtkWidget* outside_bar_ = nullptr;
  GtkWidget* outside_label_ = nullptr;
  // Where the window stood when it was hidden, so that showing it again puts it back there.
  std::optional<std::pair<int, int>> hidden_at_;
};

}  // namespace parvell::platform::gtk
