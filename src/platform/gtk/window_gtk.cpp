// Binds a platform window to a GtkWindow holding a WebKitWebView.
#include "platform/gtk/window_gtk.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "logging/log.h"
#include "platform/gtk/app_icons.h"
#include "platform/gtk/backend_gtk.h"
#include "platform/gtk/gtk_compat.h"
#include "platform/gtk/page_doors_gtk.h"
#include "platform/system.h"

namespace parvell::platform::gtk {
namespace {

constexpr const char* kMessageHandler = "parvell";
// The isolated script world of the bridge: the only world with the message handler.
constexpr const char* kBridgeWorld = "parvell-bridge";

// A main-frame load that has shown nothing for this long gives way to the connecting page. The
// connecting page's own attempts are never cut short: it stays on screen while they wait, so a
// service that is slow to answer still wins as soon as it answers.
constexpr guint kStallMs = 2000;

// The network's changes that come together are taken as one: the service is tried this long
// after the last of them.
constexpr guint kNetworkSettleMs = 300;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended because it stopped answering";
  }
  return "ended";
}

// Runs `fn` on the window after `ms` milliseconds, unless the window is gone by then.
guint after(std::weak_ptr<WindowGtk> window, guint ms, void (*fn)(WindowGtk&)) {
  struct Call {
    std::weak_ptr<WindowGtk> window;
    void (*fn)(WindowGtk&);
  };
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (auto w = call->window.lock()) call->fn(*w);
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(window), fn}, [](gpointer data) { delete static_cast<Call*>(data); });
}

// The host of `uri` as ASCII (an internationalised name in its punycode form), or empty.
std::string ascii_host(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string host;
  if (const char* name = g_uri_get_host(parsed)) {
    if (gchar* ascii = g_hostname_to_ascii(name)) {
      host = ascii;
      g_free(ascii);
    }
  }
  g_uri_unref(parsed);
  return host;
}

LoadFailure failure_at(const char* uri, FailureCause cause) {
  LoadFailure failure;
  failure.cause = cause;
  failure.address = printable_address(uri ? uri : "");
  failure.host = ascii_host(uri);
  if (failure.host.empty()) failure.host = failure.address;
  return failure;
}

// What a failed load means, in the causes the user is told of.
LoadFailure classify(const char* uri, const GError* error) {
  FailureCause cause = FailureCause::Unreachable;
  if (error->domain == G_RESOLVER_ERROR) {
    cause = FailureCause::NameNotResolved;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
    cause = FailureCause::NoNetwork;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    cause = FailureCause::Refused;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // The network layer gives up on a connection that nothing answers by cancelling it.
    cause = FailureCause::TimedOut;
  }
  // Without an address outside the loopback interface there is no network to reach anything
  // by, whatever the resolver or the socket said.
  if (cause != FailureCause::Refused && !has_network_address()) cause = FailureCause::NoNetwork;
  LoadFailure failure = failure_at(uri, cause);
  if (cause == FailureCause::Unreachable) failure.detail = error->message;
  return failure;
}

// Who issued a certificate: the issuer's name as the certificate states it, else the subject of
// the issuer certificate that came with it.
std::string issuer_of(GTlsCertificate* certificate) {
  if (certificate == nullptr) return {};
  std::string issuer;
  if (gchar* name = g_tls_certificate_get_issuer_name(certificate)) {
    issuer = name;
    g_free(name);
  } else if (GTlsCertificate* parent = g_tls_certificate_get_issuer(certificate)) {
    if (gchar* subject = g_tls_certificate_get_subject_name(parent)) {
      issuer = subject;
      g_free(subject);
    }
  }
  return issuer;
}

// How long the geometry must stay still before moves and resizes are reported.
constexpr guint kGeometrySettleMs = 40;

Error no_native_window() {
  return make_error("the window has no native surface");
}
constexpr const char* kPositionWithheld = "the window system does not tell where windows are";

}  // namespace

// ---- WebViewGtk -------------------------------------------------------------------------------

std::string WebViewGtk::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

Status WebViewGtk::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

Status WebViewGtk::set_zoom(double level) {
  webkit_web_view_set_zoom_level(view_, level);
  return {};
}

double WebViewGtk::zoom() const {
  return webkit_web_view_get_zoom_level(view_);
}

void WebViewGtk::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewGtk::evaluate_bridge_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

Result<PhysicalSize> WebViewGtk::size() const {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return PhysicalSize{static_cast<std::uint32_t>(a.width * scale),
                      static_cast<std::uint32_t>(a.height * scale)};
}

Result<PhysicalPosition> WebViewGtk::position() const {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return PhysicalPosition{a.x * scale, a.y * scale};
}

// ---- WindowGtk --------------------------------------------------------------------------------

Result<std::shared_ptr<WindowGtk>> WindowGtk::create(BackendGtk& backend,
                                                     const WindowOptions& options,
                                                     WebKitWebContext* context, WebViewSetup setup,
                                                     WindowListener listener) {
  std::shared_ptr<WindowGtk> self(new WindowGtk(backend, options.label));
  self->options_ = options;
  self->setup_ = std::move(setup);
  self->link_ = ServiceLink(self->setup_.timings.service_retry);
  self->listener_ = std::move(listener);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  self->window_ = GTK_WINDOW(window);
  g_object_ref_sink(window);
  gtk_window_set_title(self->window_, options.title.c_str());
  // The application's icon in its sizes: the title bar, task bars and task switchers take the
  // one that fits them (on Wayland they take it from the desktop entry the app id names).
  if (GList* icons = app_icon_list(backend.identity().icons)) {
    gtk_window_set_icon_list(self->window_, icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_window_set_default_size(self->window_, static_cast<int>(options.width),
                              static_cast<int>(options.height));
  if (options.min_width || options.min_height || options.max_width || options.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (options.min_width || options.min_height) {
      hints.min_width = static_cast<int>(options.min_width.value_or(0));
      hints.min_height = static_cast<int>(options.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_width || options.max_height) {
      hints.max_width = static_cast<int>(options.max_width.value_or(G_MAXINT16));
      hints.max_height = static_cast<int>(options.max_height.value_or(G_MAXINT16));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(self->window_, nullptr, &hints,
                                  static_cast<GdkWindowHints>(mask));
  }
  gtk_window_set_resizable(self->window_, options.resizable);
  gtk_window_set_deletable(self->window_, options.closable);
  gtk_window_set_decorated(self->window_, options.decorations);
  gtk_window_set_keep_above(self->window_, options.always_on_top);
  self->always_on_top_ = options.always_on_top;
  gtk_window_set_skip_taskbar_hint(self->window_, options.skip_taskbar);
  gtk_window_set_accept_focus(self->window_, options.focusable);
  gtk_window_set_focus_on_map(self->window_, options.focus);
  if (options.x && options.y) {
    gtk_window_move(self->window_, static_cast<int>(*options.x), static_cast<int>(*options.y));
  } else if (options.center) {
    gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
  }
  if (options.maximized) gtk_window_maximize(self->window_);
  if (options.fullscreen) gtk_window_fullscreen(self->window_);

  // The web view: user agent and the bridge's message handler, in the bridge's world alone (the
  // page scripts come with start_loading()).
  self->content_manager_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      self->content_manager_, kMessageHandler, kBridgeWorld);
  g_signal_connect(self->content_manager_, "script-message-with-reply-received::parvell",
                   G_CALLBACK(&WindowGtk::on_script_message), self.get());

  WebKitSettings* settings = webkit_settings_new();
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  webkit_settings_set_enable_javascript(settings, !options.javascript_disabled);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", self->content_manager_,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  if (!self->setup_.background_color.empty()) {
    // Until the page paints, the view shows this and not a white page.
    GdkRGBA background;
    if (gdk_rgba_parse(&background, self->setup_.background_color.c_str())) {
      webkit_web_view_set_background_color(view, &background);
    }
  }
  self->webview_ = std::make_unique<WebViewGtk>(options.label, view);
  self->doors_ = std::make_unique<PageDoors>(view, *self->webview_, self->setup_);
  // The window itself is painted in the page's background from its first frame, so nothing
  // light or black shows before the view draws.
  if (!self->setup_.background_color.empty()) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule =
        "window.parvell-page { background-color: " + self->setup_.background_color + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
      GtkStyleContext* style = gtk_widget_get_style_context(window);
      gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      gtk_style_context_add_class(style, "parvell-page");
    }
    g_object_unref(css);
  }
  // Above the view, the bar that names a page outside the service's addresses, hidden until one
  // is shown.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  self->outside_bar_ = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(self->outside_bar_), GTK_MESSAGE_WARNING);
  self->outside_label_ = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(self->outside_label_), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(self->outside_label_), 0.0f);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(self->outside_bar_))),
                    self->outside_label_);
  GtkWidget* back = gtk_info_bar_add_button(GTK_INFO_BAR(self->outside_bar_),
                                            self->setup_.back_to_service.c_str(), 1);
  g_signal_connect(back, "clicked", G_CALLBACK(&WindowGtk::on_back_to_service), self.get());
  gtk_widget_show(self->outside_label_);
  gtk_widget_set_no_show_all(self->outside_bar_, TRUE);
  gtk_box_pack_start(GTK_BOX(column), self->outside_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(column);
  // The page's alert, confirm and prompt, titled as the window was defined (the product name).
  self->page_dialogs_ = std::make_unique<PageDialogs>(self->window_, view, options.title);

  g_signal_connect(view, "load-failed", G_CALLBACK(&WindowGtk::on_load_failed), self.get());
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&WindowGtk::on_load_failed_tls),
                   self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&WindowGtk::on_load_changed), self.get());
  // After the page doors' handler, which leaves responses alone.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WindowGtk::on_response_policy), self.get());
  g_signal_connect(view, "close", G_CALLBACK(&WindowGtk::on_web_close), self.get());
  g_signal_connect(view, "authenticate", G_CALLBACK(&WindowGtk::on_authenticate), self.get());
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(&WindowGtk::on_web_process_terminated), self.get());
  g_signal_connect(view, "notify::is-web-process-responsive",
                   G_CALLBACK(&WindowGtk::on_responsive_changed), self.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(&WindowGtk::on_delete), self.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(&WindowGtk::on_configure), self.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(&WindowGtk::on_window_state),
                   self.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&WindowGtk::on_focus_in), self.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&WindowGtk::on_focus_out), self.get());
  g_signal_connect(window, "key-press-event", G_CALLBACK(&WindowGtk::on_key_press), self.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(&WindowGtk::on_button_press), self.get());
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&WindowGtk::on_zoom_changed), self.get());
  g_signal_connect(view, "touch-event", G_CALLBACK(&WindowGtk::on_touch), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowGtk::on_destroy), self.get());

  if (options.visible) gtk_widget_show(window);
  return self;
}

void WindowGtk::install_scripts() {
  if (scripts_installed_ || !setup_.scripts) return;
  scripts_installed_ = true;
  // The dialogs' own: the page's world of every frame, and the bridge's world of the top frame.
  for (auto [source, frames, world] :
       {std::tuple<const char*, WebKitUserContentInjectedFrames, const char*>{
            PageDialogs::page_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr},
        std::tuple{PageDialogs::bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                   kBridgeWorld}}) {
    const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
              : webkit_user_script_new(source, frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    webkit_user_script_unref(script);
  }
  for (const auto& page_script : setup_.scripts(webkit_web_view_get_zoom_level(webview_->view()))) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        page_script.world == PageScript::World::Bridge
            ? webkit_user_script_new_for_world(page_script.source.c_str(), frames, time,
                                               kBridgeWorld, nullptr, nullptr)
            : webkit_user_script_new(page_script.source.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    webkit_user_script_unref(script);
  }
}

void WindowGtk::start_loading() {
  if (destroyed_) return;
  install_scripts();
  lay_out_hidden();
  if (!options_.url.empty()) webkit_web_view_load_uri(webview_->view(), options_.url.c_str());
}

void WindowGtk::lay_out_hidden() {
  // A window that has not been shown has not been laid out either: its view would load the page
  // at a size of 0, and the page's first scripts would lay out for no width at all. So the view
  // gets the size that the window's content will be shown at (the size it asks the window
  // manager for). The view is allocated, not the window: a window that draws its own title bar
  // and shadow would take those out of that size and leave the view short.
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  GtkWidget* column = gtk_widget_get_parent(GTK_WIDGET(webview_->view()));
  GtkRequisition minimum, natural;
  gtk_widget_get_preferred_size(column, &minimum, &natural);
  GtkAllocation allocation{0, 0, std::max(width, minimum.width), std::max(height, minimum.height)};
  gtk_widget_size_allocate(column, &allocation);
}

WindowGtk::~WindowGtk() {
  disarm_stall_timer();
  cancel_retry();
  page_dialogs_.reset();
  doors_.reset();
  cancel_reload();
  if (unresponsive_timer_ != 0) g_source_remove(unresponsive_timer_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (webview_) g_signal_handlers_disconnect_by_data(webview_->view(), this);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (content_manager_) {
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    g_object_unref(content_manager_);
  }
}

double WindowGtk::scale() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

void WindowGtk::emit(WindowEvent& event) {
  if (listener_) listener_(*this, event);
}

// ---- operations -------------------------------------------------------------------------------

Status WindowGtk::show() {
  if (destroyed_) return no_native_window();
  if (hidden_at_) {
    gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
    hidden_at_.reset();
  }
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status WindowGtk::hide() {
  if (destroyed_) return no_native_window();
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    hidden_at_ = std::make_pair(x, y);
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Status WindowGtk::close() {
  if (destroyed_) return no_native_window();
  // A close asked by code goes through the same request as the title bar's button.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  event->any.window = gdk_window ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
  event->any.send_event = TRUE;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window_, "delete-event", event, &handled);
  gdk_event_free(event);
  if (!handled) gtk_widget_destroy(GTK_WIDGET(window_));
  return {};
}

Status WindowGtk::minimize() {
  if (destroyed_) return no_native_window();
  deiconify_requested_ = false;
  gtk_window_iconify(window_);
  return {};
}

Status WindowGtk::unminimize() {
  if (destroyed_) return no_native_window();
  // The window manager applies this later; until it reports the new state, a focus request
  // must not take the window for minimized (see set_focus).
  if (state_ & GDK_WINDOW_STATE_ICONIFIED) deiconify_requested_ = true;
  gtk_window_deiconify(window_);
  return {};
}

Status WindowGtk::maximize() {
  if (destroyed_) return no_native_window();
  gtk_window_maximize(window_);
  return {};
}

Status WindowGtk::unmaximize() {
  if (destroyed_) return no_native_window();
  gtk_window_unmaximize(window_);
  return {};
}

Status WindowGtk::set_focus() {
  if (destroyed_) return no_native_window();
  // A hidden or minimized window ignores the request, as on every desktop.
  // A window being brought back from its minimized state is not ignored: the state reported
  // so far is the old one.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return {};
  if ((state_ & GDK_WINDOW_STATE_ICONIFIED) && !deiconify_requested_) return {};
  // Window managers refuse focus requests without a fresh time stamp when the request does not
  // come from user input, so take the display server's current time. Presenting sends the
  // window's own activation request (_NET_ACTIVE_WINDOW on X11), whether or not the window
  // manager focuses windows it de-iconifies.
  gtk_window_present_with_time(window_, current_server_time(window_));
  // Presenting takes the launch's token off the window again: put it back, so that the window
  // manager or compositor sees which launch the window answers.
  if (!activation_token_.empty()) {
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_))) {
      gdk_window_set_startup_id(surface, activation_token_.c_str());
    }
    activation_token_.clear();
  }
  return {};
}

Status WindowGtk::set_activation_token(const std::string& token) {
  if (destroyed_) return no_native_window();
  // GTK keeps it for the next map, where it takes the launch's time and tells the launcher that
  // the start-up is complete (at once when the window is already shown).
  gtk_window_set_startup_id(window_, token.c_str());
  activation_token_ = token;
  return {};
}

Status WindowGtk::set_fullscreen(bool fullscreen) {
  if (destroyed_) return no_native_window();
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  return {};
}

Status WindowGtk::set_decorations(bool decorated) {
  if (destroyed_) return no_native_window();
  gtk_window_set_decorated(window_, decorated);
  return {};
}

Status WindowGtk::set_title(const std::string& title) {
  if (destroyed_) return no_native_window();
  gtk_window_set_title(window_, title.c_str());
  return {};
}

Status WindowGtk::request_user_attention(std::optional<AttentionKind> kind) {
  if (destroyed_) return no_native_window();
  // The urgency hint stays until the window gets the focus (see on_focus_in). A window the
  // user is already looking at has nothing to flag.
  bool urgent = kind.has_value() && !gtk_window_is_active(window_);
  gtk_window_set_urgency_hint(window_, urgent);
  return {};
}

Status WindowGtk::set_inner_size(PhysicalSize size) {
  if (destroyed_) return no_native_window();
  double s = scale();
  int width = static_cast<int>(std::lround(size.width / s));
  int height = static_cast<int>(std::lround(size.height / s));
  if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
    gtk_window_resize(window_, width, height);
  } else {
    gtk_window_set_default_size(window_, width, height);
  }
  return {};
}

Status WindowGtk::set_outer_position(PhysicalPosition position) {
  if (destroyed_) return no_native_window();
  double s = scale();
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_move(window_, static_cast<int>(std::lround(position.x / s)),
                  static_cast<int>(std::lround(position.y / s)));
  hidden_at_.reset();
  return {};
}

// ---- queries ----------------------------------------------------------------------------------

Result<bool> WindowGtk::is_visible() const {
  if (destroyed_) return no_native_window();
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool> WindowGtk::is_minimized() const {
  if (destroyed_) return no_native_window();
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> WindowGtk::is_maximized() const {
  if (destroyed_) return no_native_window();
  return static_cast<bool>(gtk_window_is_maximized(window_));
}

Result<bool> WindowGtk::is_fullscreen() const {
  if (destroyed_) return no_native_window();
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> WindowGtk::is_decorated() const {
  if (destroyed_) return no_native_window();
  return static_cast<bool>(gtk_window_get_decorated(window_));
}

Result<bool> WindowGtk::is_resizable() const {
  if (destroyed_) return no_native_window();
  return static_cast<bool>(gtk_window_get_resizable(window_));
}

Result<bool> WindowGtk::is_focused() const {
  if (destroyed_) return no_native_window();
  return static_cast<bool>(gtk_window_is_active(window_));
}

Result<std::string> WindowGtk::title() const {
  if (destroyed_) return no_native_window();
  const char* title = gtk_window_get_title(window_);
  return std::string(title ? title : "");
}

Result<PhysicalSize> WindowGtk::inner_size() const {
  if (destroyed_) return no_native_window();
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  double s = scale();
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(width * s)),
                      static_cast<std::uint32_t>(std::lround(height * s))};
}

Result<PhysicalSize> WindowGtk::outer_size() const {
  if (destroyed_) return no_native_window();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window || !gtk_widget_get_visible(GTK_WIDGET(window_))) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  double s = scale();
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(frame.width * s)),
                      static_cast<std::uint32_t>(std::lround(frame.height * s))};
}

Result<PhysicalPosition> WindowGtk::outer_position() const {
  if (destroyed_) return no_native_window();
  if (!display_reports_window_positions()) return make_error(kPositionWithheld);
  int x = 0, y = 0;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)) && hidden_at_) {
    x = hidden_at_->first;
    y = hidden_at_->second;
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  double s = scale();
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * s)),
                          static_cast<std::int32_t>(std::lround(y * s))};
}

Result<PhysicalPosition> WindowGtk::inner_position() const {
  if (destroyed_) return no_native_window();
  if (!display_reports_window_positions()) return make_error(kPositionWithheld);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window) return outer_position();
  int x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  double s = scale();
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * s)),
                          static_cast<std::int32_t>(std::lround(y * s))};
}

Result<double> WindowGtk::scale_factor() const {
  if (destroyed_) return no_native_window();
  return scale();
}

Result<std::optional<Monitor>> WindowGtk::current_monitor() const {
  if (destroyed_) return no_native_window();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) return std::optional<Monitor>{};
  Monitor m = to_monitor(monitor);
  return std::optional<Monitor>{m};
}

// ---- signals ----------------------------------------------------------------------------------

gboolean WindowGtk::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  auto keep = self->shared_from_this();
  // A move just before the close is reported before the close.
  self->sample_geometry();
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  self->emit(event);
  return event.close_prevented ? TRUE : FALSE;
}

gboolean WindowGtk::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  // The geometry is read once the window manager is done: a maximize, for one, arrives as
  // several configure events and frame changes, and the positions in between are no moves.
  if (self->geometry_sample_pending_) return FALSE;
  self->geometry_sample_pending_ = true;
  auto* weak = new std::weak_ptr<WindowGtk>(self->weak_from_this());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kGeometrySettleMs,
      [](gpointer data) -> gboolean {
        if (auto window = static_cast<std::weak_ptr<WindowGtk>*>(data)->lock()) {
          window->sample_geometry();
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WindowGtk>*>(data); });
  return FALSE;
}

void WindowGtk::sample_geometry() {
  if (!geometry_sample_pending_ || destroyed_) return;
  geometry_sample_pending_ = false;
  auto keep = shared_from_this();
  auto position = outer_position();
  auto size = inner_size();
  if (position.ok() && last_position_ != *position) {
    last_position_ = *position;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = *position;
    emit(event);
  }
  if (size.ok() && last_size_ != *size) {
    last_size_ = *size;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = *size;
    emit(event);
  }
}

gboolean WindowGtk::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  self->state_ = event->new_window_state;
  if (!(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) self->deiconify_requested_ = false;
  return FALSE;
}

gboolean WindowGtk::on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  gtk_window_set_urgency_hint(self->window_, FALSE);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = true;
  self->emit(event);
  return FALSE;
}

gboolean WindowGtk::on_focus_out(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = false;
  self->emit(event);
  return FALSE;
}

void WindowGtk::note_input(const GdkEvent* event) {
  // An event that another program sent (XSendEvent) is not the user's.
  if (event->any.send_event) return;
  last_user_input_ = std::chrono::steady_clock::now();
}

gboolean WindowGtk::on_touch(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  if (event->type == GDK_TOUCH_BEGIN) static_cast<WindowGtk*>(self_ptr)->note_input(event);
  return FALSE;
}

gboolean WindowGtk::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  self->note_input(reinterpret_cast<const GdkEvent*>(event));
  // Escape leaves fullscreen, as in a browser; the page does not see that key press, so a page
  // that took the screen cannot keep it.
  const auto mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods == 0 && event->keyval == GDK_KEY_Escape &&
      (self->state_ & GDK_WINDOW_STATE_FULLSCREEN)) {
    gtk_window_unfullscreen(self->window_);
    return TRUE;
  }
  return self->act_on(window_key(event->keyval, static_cast<GdkModifierType>(event->state)))
             ? TRUE
             : FALSE;
}

gboolean WindowGtk::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  self->note_input(reinterpret_cast<const GdkEvent*>(event));
  return self->act_on(window_button(event->button)) ? TRUE : FALSE;
}

bool WindowGtk::act_on(WindowKey key) {
  if (destroyed_) return false;
  WebKitWebView* view = webview_->view();
  switch (key) {
    case WindowKey::None:
      return false;
    case WindowKey::Quit:
      // Stands for the application menu's Quit: it ends the event loop.
      backend_.quit();
      return true;
    case WindowKey::Reload:
    case WindowKey::ReloadBypassingCache:
      // The connecting page stands for the service's page that could not be loaded: that is
      // the page to load again.
      if (showing_fallback_ && !options_.url.empty()) {
        webkit_web_view_load_uri(view, options_.url.c_str());
      } else if (key == WindowKey::Reload) {
        webkit_web_view_reload(view);
      } else {
        webkit_web_view_reload_bypass_cache(view);
      }
      return true;
    case WindowKey::ToggleFullscreen:
      (void)set_fullscreen(!(state_ & GDK_WINDOW_STATE_FULLSCREEN));
      return true;
    case WindowKey::Close:
      // The same request as the title bar's button: the program hides the window.
      (void)close();
      return true;
    case WindowKey::Back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      return true;
    case WindowKey::Forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      return true;
  }
  return false;
}

void WindowGtk::on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (self->destroyed_) return;
  // The next page's scripts start from the new level (the zoom keys' script keeps its own).
  if (self->scripts_installed_) {
    webkit_user_content_manager_remove_all_scripts(self->content_manager_);
    self->scripts_installed_ = false;
    self->install_scripts();
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::ZoomChanged;
  event.zoom = webkit_web_view_get_zoom_level(view);
  self->emit(event);
}

void WindowGtk::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  auto keep = self->shared_from_this();
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  self->emit(event);
  self->backend_.forget_window(self->label_);
}

void WindowGtk::show_fallback(const char* failing_uri) {
  const std::string& fallback = setup_.fallback_url;
  if (fallback.empty()) return;
  if (is_fallback(failing_uri)) return;
  webkit_web_view_load_uri(webview_->view(), fallback.c_str());
}

void WindowGtk::fail(const LoadFailure& failure) {
  if (destroyed_) return;
  auto keep = shared_from_this();
  disarm_stall_timer();
  auto retry = link_.on_failure(failure, ServiceLink::Clock::now(), g_random_double());
  if (retry.changed) {
    logging::warn(logging::kAppTarget, "cannot show the service: " + failure_summary(failure) +
                                           " (" + failure.address + "); trying again in " +
                                           spoken_duration(retry.wait) + " and later");
  }
  // The window's own page says why, in place of whatever the engine or the server would show.
  if (setup_.failure_page && !setup_.fallback_url.empty()) {
    std::string page = setup_.failure_page(failure);
    webkit_web_view_load_html(webview_->view(), page.c_str(), setup_.fallback_url.c_str());
  } else {
    show_fallback(nullptr);
  }
  schedule_retry(retry.wait);
  if (retry.changed && setup_.on_service_state) setup_.on_service_state(*webview_, failure);
}

void WindowGtk::service_shown() {
  cancel_retry();
  auto away = link_.on_shown(ServiceLink::Clock::now());
  if (!away) return;
  logging::info(logging::kAppTarget, "the service is shown again after " + spoken_duration(*away) +
                                         " away (" + printable_address(options_.url) + ")");
  if (setup_.on_service_state) setup_.on_service_state(*webview_, std::nullopt);
}

void WindowGtk::schedule_retry(std::chrono::milliseconds wait) {
  cancel_retry();
  retry_timer_ = after(weak_from_this(), static_cast<guint>(wait.count()), [](WindowGtk& w) {
    w.retry_timer_ = 0;
    w.load_service();
  });
}

void WindowGtk::cancel_retry() {
  if (retry_timer_ != 0) g_source_remove(retry_timer_);
  retry_timer_ = 0;
  network_retry_pending_ = false;
}

void WindowGtk::load_service() {
  if (destroyed_ || options_.url.empty()) return;
  webkit_web_view_load_uri(webview_->view(), options_.url.c_str());
}

gboolean WindowGtk::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  // A load replaced by another one, or a navigation turned into a download (or into the
  // window's own page by the response check), is not a failure the user needs to see.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (self->setup_.fallback_url.empty() || self->is_fallback(uri)) return FALSE;
  logging::debug(logging::kAppTarget, std::string("load failed: ") +
                                          g_quark_to_string(error->domain) + " " +
                                          std::to_string(error->code) + " " + error->message);
  self->fail(classify(uri, error));
  return TRUE;
}

gboolean WindowGtk::on_load_failed_tls(WebKitWebView*, gchar* uri, GTlsCertificate* certificate,
                                       GTlsCertificateFlags, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (self->setup_.fallback_url.empty()) return FALSE;
  LoadFailure failure = failure_at(uri, FailureCause::Untrusted);
  failure.issuer = issuer_of(certificate);
  self->fail(failure);
  return TRUE;
}

gboolean WindowGtk::on_response_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    return FALSE;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  int status = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
  // The service's own error page (a proxy's 502, a 503 during a deploy) is never shown: it
  // would stay on screen for good. The window's page says what the service answered instead.
  if (!is_failure_status(status) || !self->is_service(uri) || self->setup_.fallback_url.empty()) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  LoadFailure failure = failure_at(uri, FailureCause::HttpStatus);
  failure.status = status;
  if (const char* phrase = soup_status_get_phrase(static_cast<guint>(status))) {
    failure.reason = phrase;
  }
  self->fail(failure);
  return TRUE;
}

void WindowGtk::on_back_to_service(GtkButton*, gpointer self_ptr) {
  static_cast<WindowGtk*>(self_ptr)->load_service();
}

void WindowGtk::update_outside_bar(const char* uri) {
  const bool outside = uri != nullptr && *uri != '\0' && !is_service(uri) && !is_fallback(uri) &&
                       !is_reloading_page(uri);
  if (!outside) {
    gtk_widget_hide(outside_bar_);
    return;
  }
  std::string host = ascii_host(uri);
  if (host.empty()) host = printable_address(uri);
  gtk_label_set_text(GTK_LABEL(outside_label_), (setup_.outside_notice + " " + host).c_str());
  if (!gtk_widget_get_visible(outside_bar_)) {
    logging::info(logging::kAppTarget, "the window shows a page outside the service: " + host);
  }
  gtk_widget_show(outside_bar_);
}

gboolean WindowGtk::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                    gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  // A proxy's challenge comes from the proxy the user set up, not from a page.
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  // Any page may load a frame or an image from a server that answers 401: its realm text
  // would be shown in the program's own sheet, and what the user types sent to that server.
  // Only the servers that the program accepts may ask; the engine's sheet names the host.
  std::string origin;
  if (WebKitSecurityOrigin* asking = webkit_authentication_request_get_security_origin(request)) {
    if (gchar* text = webkit_security_origin_to_string(asking)) {
      origin = text;
      g_free(text);
    }
    webkit_security_origin_unref(asking);
  }
  if (self->setup_.accepts_credentials && self->setup_.accepts_credentials(origin)) return FALSE;
  const char* host = webkit_authentication_request_get_host(request);
  logging::info(logging::kAppTarget,
                "a request for credentials was cancelled: " +
                    (origin.empty() ? std::string(host ? host : "(unknown host)") : origin) +
                    " is not one of the service's hosts");
  webkit_authentication_request_cancel(request);
  return TRUE;
}

void WindowGtk::on_web_close(WebKitWebView*, gpointer self_ptr) {
  // The page closed its own window (window.close()): handled as a close request, like the
  // title bar's button.
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (!self->destroyed_) (void)self->close();
}

void WindowGtk::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (event == WEBKIT_LOAD_STARTED) {
    self->arm_stall_timer();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->disarm_stall_timer();
    const char* committed = webkit_web_view_get_uri(self->webview_->view());
    self->showing_fallback_ = self->is_fallback(committed);
    if (self->is_service(committed)) self->service_shown();
    self->update_outside_bar(committed);
    // A page of its own (the user's "Reload now" on the reloading page, or a navigation) makes
    // the pending reload pointless.
    if (!self->is_reloading_page(committed)) self->cancel_reload();
    if (self->setup_.on_page_committed) self->setup_.on_page_committed(*self->webview_);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->disarm_stall_timer();
    if (self->setup_.on_page_loaded) self->setup_.on_page_loaded(*self->webview_);
  }
}

bool WindowGtk::is_service(const char* uri) const {
  return uri != nullptr && setup_.is_service_page && setup_.is_service_page(uri);
}

bool WindowGtk::is_fallback(const char* uri) const {
  const std::string& fallback = setup_.fallback_url;
  return !fallback.empty() && uri != nullptr &&
         std::strncmp(uri, fallback.c_str(), fallback.size()) == 0;
}

void WindowGtk::arm_stall_timer() {
  if (setup_.fallback_url.empty()) return;
  disarm_stall_timer();
  auto* weak = new std::weak_ptr<WindowGtk>(weak_from_this());
  stall_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kStallMs,
      [](gpointer data) -> gboolean {
        if (auto window = static_cast<std::weak_ptr<WindowGtk>*>(data)->lock()) {
          window->stall_timer_ = 0;
          // While the window's own page is shown, an attempt may take as long as it needs.
          // Any other page gives way to it: the stalled load is cancelled by this one, and the
          // service is tried again after the first wait, unless a retry is already due.
          if (!window->showing_fallback_) {
            window->show_fallback(nullptr);
            if (window->retry_timer_ == 0) window->schedule_retry(window->link_.waits().first);
          }
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WindowGtk>*>(data); });
}

void WindowGtk::disarm_stall_timer() {
  if (stall_timer_ != 0) g_source_remove(stall_timer_);
  stall_timer_ = 0;
}

// ---- recovery from an ended web process ------------------------------------------------------

bool WindowGtk::is_reloading_page(const char* uri) const {
  const std::string& page = setup_.reloading_url;
  return !page.empty() && uri != nullptr && std::strncmp(uri, page.c_str(), page.size()) == 0;
}

void WindowGtk::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (self->destroyed_) return;
  self->recover(reason);
}

void WindowGtk::recover(WebKitWebProcessTerminationReason reason) {
  auto keep = shared_from_this();
  if (unresponsive_timer_ != 0) g_source_remove(unresponsive_timer_);
  unresponsive_timer_ = 0;
  disarm_stall_timer();

  // The page to load again is the service's page that was shown; any other page (the window's
  // own, or one outside the service's addresses) gives way to the service.
  const char* shown = webkit_web_view_get_uri(webview_->view());
  if (shown && *shown && is_service(shown)) {
    reload_uri_ = shown;
  } else if (!is_reloading_page(shown) || reload_uri_.empty()) {
    reload_uri_ = options_.url;
  }

  if (reload_timer_ != 0) {
    // The reloading page's own process ended while it waited: the pending reload stands, and
    // nothing is loaded in between, so a process that keeps ending cannot make this spin.
    logging::warn(logging::kAppTarget, "the web process of window `" + label_ + "` " +
                                           termination_text(reason) + "; a reload is pending");
    return;
  }
  auto wait = reload_backoff_.on_failure(Backoff::Clock::now());
  logging::warn(logging::kAppTarget,
                "the web process of window `" + label_ + "` " + termination_text(reason) +
                    "; loading " + printable_address(reload_uri_) + " again" +
                    (wait.count() > 0 ? " in " + std::to_string(wait.count()) + " ms" : ""));
  if (wait.count() > 0 && !setup_.reloading_url.empty()) {
    webkit_web_view_load_uri(webview_->view(), setup_.reloading_url.c_str());
  }
  // Not from within the signal: the engine is still taking the old process down.
  reload_timer_ = after(weak_from_this(), static_cast<guint>(wait.count()), [](WindowGtk& w) {
    w.reload_timer_ = 0;
    w.reload_now();
  });
}

void WindowGtk::reload_now() {
  if (destroyed_ || reload_uri_.empty()) return;
  // A page that cannot be reached gives way to the connecting page, as at start-up.
  webkit_web_view_load_uri(webview_->view(), reload_uri_.c_str());
}

void WindowGtk::cancel_reload() {
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  reload_timer_ = 0;
}

void WindowGtk::retry_after_network_return() {
  if (destroyed_ || options_.url.empty()) return;
  // A load under way may wait for ever on a connection of the network that went away: it starts
  // again too, and then fails at once or goes through.
  const bool loading = webkit_web_view_is_loading(webview_->view());
  if (!showing_fallback_ && !loading) return;
  // A network that comes back announces itself in several changes at once: one attempt follows
  // them, shortly after the last.
  if (retry_timer_ != 0 && network_retry_pending_) {
    schedule_network_retry();
    return;
  }
  logging::info(logging::kAppTarget,
                std::string(showing_fallback_ ? "the network is back" : "the network changed") +
                    "; loading " + printable_address(options_.url) + " again");
  schedule_network_retry();
}

void WindowGtk::schedule_network_retry() {
  cancel_retry();
  network_retry_pending_ = true;
  // Replaces whatever attempt the window's page has under way, which may be waiting on a
  // connection made while there was no network.
  retry_timer_ = after(weak_from_this(), kNetworkSettleMs, [](WindowGtk& w) {
    w.retry_timer_ = 0;
    w.network_retry_pending_ = false;
    WebKitWebView* view = w.webview_->view();
    const char* under_way = webkit_web_view_get_uri(view);
    if (!w.showing_fallback_ && webkit_web_view_is_loading(view) && under_way != nullptr &&
        *under_way != '\0') {
      // The page the load was taking the user to, not the service's first page.
      const std::string uri = under_way;
      webkit_web_view_load_uri(view, uri.c_str());
      return;
    }
    w.load_service();
  });
}

void WindowGtk::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (self->destroyed_) return;
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    if (self->unresponsive_timer_ != 0) g_source_remove(self->unresponsive_timer_);
    self->unresponsive_timer_ = 0;
    return;
  }
  if (self->unresponsive_timer_ != 0) return;
  logging::info(logging::kAppTarget,
                "the page in window `" + self->label_ + "` does not answer; waiting for it");
  const auto limit = self->setup_.timings.unresponsive_limit;
  self->unresponsive_timer_ =
      after(self->weak_from_this(), static_cast<guint>(limit.count()), [](WindowGtk& w) {
        w.unresponsive_timer_ = 0;
        WebKitWebView* v = w.webview_->view();
        if (webkit_web_view_get_is_web_process_responsive(v)) return;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(w.setup_.timings.unresponsive_limit);
        logging::warn(logging::kAppTarget,
                      "the page in window `" + w.label_ + "` has not answered for " +
                          std::to_string(seconds.count()) + " s; ending its web process");
        // The engine then reports the process as ended, and recover() loads the page again.
        webkit_web_view_terminate_web_process(v);
      });
}

gboolean WindowGtk::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<WindowGtk*>(self_ptr);
  if (!self->setup_.on_message) return FALSE;

  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text ? text : "";
    g_free(text);
    // The top page's origin announces a dialog of its own (see PageDialogs).
    const bool print_word = message == PageDialogs::print_word();
    if (print_word || message == PageDialogs::dialog_word()) {
      if (print_word) {
        self->page_dialogs_->allow_next_print();
      } else {
        self->page_dialogs_->allow_next_dialog();
      }
      JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, null);
      g_object_unref(null);
      return TRUE;
    }
  } else {
    // Anything but a string is handed over as its JSON text; the bridge judges it.
    char* json = jsc_value_to_json(value, 0);
    message = json ? json : "";
    g_free(json);
  }

  // The page's Promise gets the outcome as a JSON text: {"ok": value} or {"err": "text"}. It
  // must be answered on the main thread, where the JavaScript context lives.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto weak_backend = &self->backend_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  PageReply answer = [weak_backend, reply, context, answered](Result<nlohmann::json> result) {
    if (answered->exchange(true)) return;
    nlohmann::json envelope;
    if (result.ok()) {
      envelope["ok"] = std::move(result.value());
    } else {
      envelope["err"] = result.error();
    }
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto deliver = [reply, context, text = std::move(text)] {
      JSCValue* js = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, js);
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // Commands that answer at once do so on the main thread: no trip through the queue.
    if (weak_backend->is_main_thread()) {
      deliver();
    } else {
      weak_backend->dispatch(std::move(deliver));
    }
  };
  self->setup_.on_message(*self->webview_, self->label_, std::move(message), std::move(answer));
  return TRUE;
}

}  // namespace parvell::platform::gtk
