// A fake desktop for unit tests: the free functions of the platform interfaces (src/platform/*.h)
// without GTK, D-Bus or a display. Windows, web views, the tray icon, the notifier, the dialogs and
// the opener record what the code under test asked of them, and let a test play the user or the
// desktop (click a menu item, close a window, answer a dialog, lose the tray host).
//
// Everything the fakes make is listed in one registry, fakes(), which a test resets before it
// starts (reset_fakes()). The objects themselves belong to whoever created them, as with the real
// platform (an App takes its backend and trays with it when the test destroys it); the registry
// forgets them on reset.
//
// Thread rule: as the real platform's. Only FakeBackend::dispatch and is_main_thread may be
// called from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/desktop_files.h"
#include "platform/desktop_open.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/notifier.h"
#include "platform/system_events.h"
#include "platform/tray.h"

namespace parvell::test {

class FakeWebView final : public platform::WebView {
 public:
  explicit FakeWebView(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  std::string url() const override { return url_; }
  Status navigate(const std::string& url) override;
  Status set_zoom(double level) override;
  double zoom() const override { return zoom_; }
  void evaluate_script(const std::string& script) override { page_scripts.push_back(script); }
  void evaluate_bridge_script(const std::string& script) override {
    bridge_scripts.push_back(script);
  }
  Result<platform::PhysicalSize> size() const override { return platform::PhysicalSize{800, 600}; }
  Result<platform::PhysicalPosition> position() const override {
    return platform::PhysicalPosition{};
  }

  // Scripts run in the page's world and in the bridge's world, in order.
  std::vector<std::string> page_scripts;
  std::vector<std::string> bridge_scripts;

 private:
  friend class FakeWindow;
  std::string label_;
  std::string url_;
  double zoom_ = 1.0;
};

// A window as a window system would keep it: hidden until shown, focus only for a shown window
// that is not minimized. Every request is also recorded by name, in order, in `calls`.
class FakeWindow final : public platform::Window {
 public:
  FakeWindow(platform::WindowOptions options, platform::WebViewSetup setup,
             platform::WindowListener listener);

  const std::string& label() const override { return options.label; }
  platform::WebView& webview() override { return webview_; }
  FakeWebView& fake_webview() { return webview_; }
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
  void retry_after_network_return() override { calls.push_back("retry_after_network_return"); }
  Status set_fullscreen(bool fullscreen) override;
  Status set_decorations(bool decorated) override;
  Status set_title(const std::string& title) override;
  Status request_user_attention(std::optional<platform::AttentionKind> kind) override;
  Status set_inner_size(platform::PhysicalSize size) override;
  Status set_outer_position(platform::PhysicalPosition position) override;

  Result<bool> is_visible() const override { return visible; }
  Result<bool> is_minimized() const override { return minimized; }
  Result<bool> is_maximized() const override { return maximized; }
  Result<bool> is_fullscreen() const override { return fullscreen; }
  Result<bool> is_decorated() const override { return decorated; }
  Result<bool> is_resizable() const override { return options.resizable; }
  Result<bool> is_focused() const override { return focused; }
  Result<bool> is_maximizable() const override { return options.maximizable; }
  Result<bool> is_minimizable() const override { return options.minimizable; }
  Result<bool> is_closable() const override { return options.closable; }
  Result<bool> is_always_on_top() const override { return options.always_on_top; }
  Result<bool> is_enabled() const override { return true; }
  Result<bool> needs_attention() const override { return attention.has_value(); }
  Result<std::string> title() const override { return title_; }
  Result<platform::PhysicalSize> inner_size() const override { return size; }
  Result<platform::PhysicalSize> outer_size() const override { return size; }
  Result<platform::PhysicalPosition> inner_position() const override { return position; }
  Result<platform::PhysicalPosition> outer_position() const override { return position; }
  Result<double> scale_factor() const override { return 1.0; }
  Result<std::optional<platform::Monitor>> current_monitor() const override;
  std::optional<std::chrono::steady_clock::time_point> last_user_input() const override {
    return user_input;
  }

  // ---- the test's side ----
  // Sends an event as the window system would (through the shell's listener) and answers it
  // as the listener left it.
  platform::WindowEvent send(platform::WindowEvent event);
  platform::WindowEvent request_close();
  // Posts a message through the bridge's message handler, as the bridge world does; `reply`
  // gets the answer (now or later).
  void post_message(std::string message, platform::PageReply reply);

  platform::WindowOptions options;
  platform::WebViewSetup setup;
  platform::WindowListener listener;

  std::vector<std::string> calls;
  bool loading = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  bool closed = false;
  std::string activation_token;
  std::optional<platform::AttentionKind> attention;
  // The user's last click or key press in the window, as the test plays it.
  std::optional<std::chrono::steady_clock::time_point> user_input;
  platform::PhysicalSize size;
  platform::PhysicalPosition position;

 private:
  std::string title_;
  FakeWebView webview_;
};

// The main-thread queue and the loop. Functions dispatched from any thread run on the thread
// that runs the loop, in order. run(ready) runs `ready`, then the queue until quit(); a loop that
// has had nothing to do for `idle_limit` gives up and sets `stalled`, so that a test whose
// expected quit never comes fails instead of hanging.
class FakeBackend final : public platform::Backend {
 public:
  FakeBackend();

  void dispatch(std::function<void()> fn) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run(std::function<void()> ready) override;
  void quit() override;

  void register_local_pages(platform::LocalPageResolver resolver) override {
    local_pages = std::move(resolver);
  }
  std::string local_page_url(std::string_view path) const override;

  Result<std::shared_ptr<platform::Window>> create_window(
      const platform::WindowOptions& options, platform::WebViewSetup setup,
      platform::WindowListener listener) override;
  std::shared_ptr<platform::Window> window(std::string_view label) const override;
  std::vector<std::shared_ptr<platform::Window>> windows() const override;
  std::vector<platform::Monitor> available_monitors() const override { return {monitor}; }
  std::optional<platform::Monitor> primary_monitor() const override { return monitor; }
  std::optional<platform::PhysicalPosition> cursor_position() const override {
    return std::nullopt;
  }
  bool reports_window_positions() const override { return true; }
  RuntimeFacts runtime_facts() const override { return {"fake", "no web engine", false}; }
  Status open_uri(const std::string& uri) override;

  // ---- the test's side ----
  // Runs what is queued now, and what that queues, until the queue is empty. Main thread.
  void run_pending();
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;

  // What the program asked the desktop to show it as.
  platform::DesktopIdentity identity;
  platform::LocalPageResolver local_pages;
  std::vector<std::string> opened_uris;
  platform::Monitor monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0};
  std::chrono::milliseconds idle_limit{5000};
  bool running = false;
  bool stalled = false;

 private:
  std::optional<std::function<void()>> next(std::unique_lock<std::mutex>& lock, bool wait);

  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
};

class FakeTrayIcon final : public platform::TrayIcon {
 public:
  FakeTrayIcon(platform::TrayIconSpec spec, platform::TrayHandlers handlers);
  ~FakeTrayIcon() override;

  const std::string& id() const override { return spec.id; }
  Status set_tooltip(std::optional<std::string> tooltip) override;
  Status set_title(std::optional<std::string> title) override;
  Status set_icon(platform::TrayImage image) override;
  Status set_attention(std::optional<std::vector<platform::TrayImage>> icon) override;
  Status set_icon_as_template(bool as_template) override;
  Status set_menu(std::vector<platform::MenuEntry> menu) override;
  Status set_visible(bool visible) override;
  Status set_show_menu_on_left_click(bool show) override;
  bool host_available() const override { return host; }

  // ---- the test's side: the user at the tray host ----
  void click_menu(const std::string& menu_id);
  void send(const platform::TrayEvent& event);

  // The icon as it stands: its creation spec with every later change applied.
  platform::TrayIconSpec spec;
  platform::TrayHandlers handlers;
  bool visible = true;
  bool host = true;
  // The attention icon while the icon asks for attention.
  std::optional<std::vector<platform::TrayImage>> attention;
};

// A notification server that takes what is posted and answers when the test says so.
class FakeNotifier final : public platform::Notifier {
 public:
  ~FakeNotifier() override;

  bool available() const override { return server; }
  void post(const platform::DesktopNotification& notification, Posted posted) override;
  void close(platform::NotificationId id) override { closed.push_back(id); }
  void set_handlers(ActionHandler on_action, ClosedHandler on_closed) override;

  // ---- the test's side ----
  // The server takes post number `index` under `id` (or fails it).
  void answer(std::size_t index, Result<platform::NotificationId> id);
  // The user chose `action` of the notification `id`.
  void act(platform::NotificationId id, const std::string& action);

  struct Post {
    platform::DesktopNotification notification;
    Posted posted;
  };
  platform::NotifierIdentity identity;
  std::vector<Post> posts;
  std::vector<platform::NotificationId> closed;
  ActionHandler on_action;
  ClosedHandler on_closed;
  bool server = true;
};

class FakeSystemEvents final : public platform::SystemEvents {
 public:
  explicit FakeSystemEvents(std::function<void(platform::SystemEvent)> on_event)
      : listener(std::move(on_event)) {}
  ~FakeSystemEvents() override;
  std::function<void(platform::SystemEvent)> listener;
};

struct MessageDialogRequest {
  std::string parent;  // the parent window's label; empty for none
  platform::MessageDialog dialog;
  std::function<void(std::size_t)> chosen;
};

struct FileDialogRequest {
  std::string parent;
  platform::FileDialog dialog;
  std::function<void(std::optional<std::vector<std::string>>)> chosen;
};

struct DesktopFilesRefresh {
  std::filesystem::path bundle;
  std::string identifier;
  platform::DesktopFileDirectories directories;
};

// What the fakes have made and been asked, since the last reset.
struct FakePlatform {
  // Set to make create_backend fail with this text.
  std::optional<std::string> backend_error;
  FakeBackend* backend = nullptr;
  std::vector<FakeTrayIcon*> trays;
  FakeNotifier* notifier = nullptr;
  // Every state the launcher entries were given, in order, with the desktop id they belong to.
  std::vector<std::pair<std::string, platform::LauncherState>> launcher_updates;
  std::vector<FakeSystemEvents*> system_events;
  std::vector<MessageDialogRequest> message_dialogs;
  std::vector<FileDialogRequest> file_dialogs;

  // The opener: programs that find_program knows (name to executable), and what was started.
  std::vector<std::pair<std::string, std::string>> programs;
  std::vector<std::string> opened_with_default;
  std::vector<std::pair<std::string, std::string>> opened_with_program;
  std::vector<std::vector<std::string>> revealed;
  std::vector<DesktopFilesRefresh> desktop_files_refreshed;

  FakeTrayIcon* tray(std::string_view id) const;
};

FakePlatform& fakes();
void reset_fakes();

}  // namespace parvell::test
