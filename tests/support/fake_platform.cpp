// The fake desktop's objects, and the platform's free functions answered with them.
#include "support/fake_platform.h"

#include "platform/proxy.h"

#include <algorithm>

namespace parvell::test {

// ---- FakeWebView -------------------------------------------------------------------------------

Status FakeWebView::navigate(const std::string& url) {
  url_ = url;
  return {};
}

Status FakeWebView::set_zoom(double level) {
  zoom_ = level;
  return {};
}

// ---- FakeWindow --------------------------------------------------------------------------------

FakeWindow::FakeWindow(platform::WindowOptions window_options, platform::WebViewSetup webview_setup,
                       platform::WindowListener window_listener)
    : options(std::move(window_options)),
      setup(std::move(webview_setup)),
      listener(std::move(window_listener)),
      title_(options.title),
      webview_(options.label) {
  // Reads the member `options`, because the constructor's parameter has already been moved from.
  // The title and the web view's label rely on the same thing, so `options` must stay declared
  // before them.
  size = {static_cast<std::uint32_t>(options.width), static_cast<std::uint32_t>(options.height)};
}

void FakeWindow::start_loading() {
  calls.push_back("start_loading");
  loading = true;
  // Until this runs the web view's URL is empty. It is written directly, as a friend, so the first
  // load does not pass through navigate().
  webview_.url_ = options.url;
}

Status FakeWindow::show() {
  calls.push_back("show");
  visible = true;
  return {};
}

Status FakeWindow::hide() {
  calls.push_back("hide");
  visible = false;
  // Hiding drops the focus and show() does not give it back; a test that expects focus needs a
  // set_focus() after the window is shown.
  focused = false;
  return {};
}

Status FakeWindow::close() {
  calls.push_back("close");
  // The object stays in the backend's list after this. The flag alone makes the lookups skip it,
  // so a test that holds the pointer can still inspect it.
  closed = true;
  visible = false;
  return {};
}

Status FakeWindow::minimize() {
  calls.push_back("minimize");
  minimized = true;
  focused = false;
  return {};
}

Status FakeWindow::unminimize() {
  calls.push_back("unminimize");
  minimized = false;
  return {};
}

Status FakeWindow::maximize() {
  calls.push_back("maximize");
  maximized = true;
  return {};
}

Status FakeWindow::unmaximize() {
  calls.push_back("unmaximize");
  maximized = false;
  return {};
}

// Succeeds and is recorded even when the focus is not taken, so `calls` shows the request and
// `focused` shows the outcome.
Status FakeWindow::set_focus() {
  calls.push_back("set_focus");
  // As the window system does: a hidden or minimized window does not take the focus.
  if (visible && !minimized) focused = true;
  return {};
}

Status FakeWindow::set_activation_token(const std::string& token) {
  calls.push_back("set_activation_token");
  activation_token = token;
  return {};
}

Status FakeWindow::set_fullscreen(bool value) {
  calls.push_back("set_fullscreen");
  fullscreen = value;
  return {};
}

Status FakeWindow::set_decorations(bool value) {
  calls.push_back("set_decorations");
  decorated = value;
  return {};
}

Status FakeWindow::set_title(const std::string& title) {
  calls.push_back("set_title");
  title_ = title;
  return {};
}

Status FakeWindow::request_user_attention(std::optional<platform::AttentionKind> kind) {
  calls.push_back("request_user_attention");
  // Passing nullopt withdraws the request, and needs_attention() then answers false.
  attention = kind;
  return {};
}

Status FakeWindow::set_inner_size(platform::PhysicalSize value) {
  calls.push_back("set_inner_size");
  // The fake has no frame: this one value answers both inner_size() and outer_size().
  size = value;
  return {};
}

Status FakeWindow::set_outer_position(platform::PhysicalPosition value) {
  calls.push_back("set_outer_position");
  position = value;
  return {};
}

Result<std::optional<platform::Monitor>> FakeWindow::current_monitor() const {
  // Copies the backend's `monitor` at the time of the call, so a change a test makes to it shows
  // in the next answer. With no backend the result is still a success, holding an empty optional.
  if (fakes().backend) return std::optional<platform::Monitor>(fakes().backend->monitor);
  return std::optional<platform::Monitor>();
}

platform::WindowEvent FakeWindow::send(platform::WindowEvent event) {
  // The listener works on this function's own copy of the event, and returning that copy is how
  // its changes, such as close_prevented, reach the caller.
  if (listener) listener(*this, event);
  return event;
}

platform::WindowEvent FakeWindow::request_close() {
  platform::WindowEvent event;
  event.kind = platform::WindowEvent::Kind::CloseRequested;
  event = send(event);
  // The listener decides first; only an event it left unprevented closes the window. A prevented
  // request therefore adds no "close" to `calls`.
  if (!event.close_prevented) (void)close();
  return event;
}

void FakeWindow::post_message(std::string message, platform::PageReply reply) {
  // The handler runs inside this call, so `reply` may be invoked before post_message returns.
  setup.on_message(webview_, options.label, std::move(message), std::move(reply));
}

// ---- FakeBackend -------------------------------------------------------------------------------

FakeBackend::FakeBackend() : main_thread_(std::this_thread::get_id()) {}

void FakeBackend::dispatch(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // Notifies after the lock's scope has ended, so the woken loop does not at once block on the
  // mutex.
  wake_.notify_one();
}

// Takes the oldest queued function. The caller must hold `lock`, and holds it again on return. An
// empty result means either that quit was requested or that nothing was queued, within the idle
// limit if `wait` is set; the caller tells them apart by `quit_`.
std::optional<std::function<void()>> FakeBackend::next(std::unique_lock<std::mutex>& lock,
                                                       bool wait) {
  if (wait) {
    // The predicate is tested before sleeping, so a dispatch or quit made earlier is not missed,
    // and spurious wake-ups do not end the wait. The limit starts anew for each function: with
    // 5000 ms, two functions 3000 ms apart do not stall the loop.
    wake_.wait_for(lock, idle_limit, [this] { return quit_ || !queue_.empty(); });
  }
  // Quit wins over queued work: functions still waiting are left in the queue.
  if (quit_ || queue_.empty()) return std::nullopt;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  return fn;
}

void FakeBackend::run(std::function<void()> ready) {
  running = true;
  // Runs before the first wait and without the lock, so `ready` may dispatch or quit; a quit made
  // here ends the loop before any queued function runs.
  if (ready) ready();
  for (;;) {
    std::unique_lock lock(mutex_);
    auto fn = next(lock, true);
    if (!fn) {
      if (!quit_) stalled = true;
      // Clears the request so that a later run() does not end at once. The lock is still held
      // here, as `quit_` requires.
      quit_ = false;
      break;
    }
    // The function must run unlocked, since it may itself call dispatch() or quit(), which take
    // the same non-recursive mutex.
    lock.unlock();
    (*fn)();
  }
  running = false;
}

void FakeBackend::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

void FakeBackend::run_pending() {
  for (;;) {
    std::unique_lock lock(mutex_);
    // Only an empty queue ends this loop. It neither waits nor looks at `quit_`, so it also runs
    // what a finished run() left behind.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
  }
}

std::string FakeBackend::local_page_url(std::string_view path) const {
  return "parvell://localhost" + std::string(path);
}

Result<std::shared_ptr<platform::Window>> FakeBackend::create_window(
    const platform::WindowOptions& options, platform::WebViewSetup setup,
    platform::WindowListener listener) {
  // Only an open window blocks its label; once that window is closed, the label can be used again.
  if (window(options.label)) return make_error("a window labelled " + options.label);
  auto created = std::make_shared<FakeWindow>(options, std::move(setup), std::move(listener));
  windows_.push_back(created);
  return std::shared_ptr<platform::Window>(created);
}

std::shared_ptr<platform::Window> FakeBackend::window(std::string_view label) const {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeBackend::fake_window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label && !w->closed) return w;
  }
  return nullptr;
}

std::vector<std::shared_ptr<platform::Window>> FakeBackend::windows() const {
  std::vector<std::shared_ptr<platform::Window>> out;
  for (const auto& w : windows_) {
    if (!w->closed) out.push_back(w);
  }
  return out;
}

Status FakeBackend::open_uri(const std::string& uri) {
  opened_uris.push_back(uri);
  return {};
}

// ---- FakeTrayIcon ------------------------------------------------------------------------------

FakeTrayIcon::FakeTrayIcon(platform::TrayIconSpec icon_spec, platform::TrayHandlers icon_handlers)
    : spec(std::move(icon_spec)), handlers(std::move(icon_handlers)) {
  // The registry holds a plain pointer and does not own the icon; the destructor takes it out
  // again, so the entry does not outlast the object.
  fakes().trays.push_back(this);
}

FakeTrayIcon::~FakeTrayIcon() {
  std::erase(fakes().trays, this);
}

Status FakeTrayIcon::set_tooltip(std::optional<std::string> tooltip) {
  spec.tooltip = std::move(tooltip);
  return {};
}

Status FakeTrayIcon::set_title(std::optional<std::string> title) {
  spec.title = std::move(title);
  return {};
}

Status FakeTrayIcon::set_icon(platform::TrayImage image) {
  spec.image = std::move(image);
  // The further sizes belonged to the previous image and would no longer match the new one.
  spec.more_sizes.clear();
  return {};
}

Status FakeTrayIcon::set_attention(std::optional<std::vector<platform::TrayImage>> icon) {
  attention = std::move(icon);
  return {};
}

Status FakeTrayIcon::set_icon_as_template(bool as_template) {
  spec.icon_as_template = as_template;
  return {};
}

Status FakeTrayIcon::set_menu(std::vector<platform::MenuEntry> menu) {
  spec.menu = std::move(menu);
  return {};
}

Status FakeTrayIcon::set_visible(bool value) {
  visible = value;
  return {};
}

Status FakeTrayIcon::set_show_menu_on_left_click(bool show) {
  spec.menu_on_left_click = show;
  return {};
}

void FakeTrayIcon::click_menu(const std::string& menu_id) {
  if (handlers.on_menu) handlers.on_menu(menu_id);
}

void FakeTrayIcon::send(const platform::TrayEvent& event) {
  if (handlers.on_event) handlers.on_event(event);
}

// ---- FakeNotifier ------------------------------------------------------------------------------

FakeNotifier::~FakeNotifier() {
  // Clears the entry only if it is still this notifier's. One destroyed after its successor was
  // created must not wipe the successor's entry.
  if (fakes().notifier == this) fakes().notifier = nullptr;
}

void FakeNotifier::post(const platform::DesktopNotification& notification, Posted posted) {
  posts.push_back({notification, std::move(posted)});
}

void FakeNotifier::set_handlers(ActionHandler action, ClosedHandler closed_handler) {
  on_action = std::move(action);
  on_closed = std::move(closed_handler);
}

void FakeNotifier::answer(std::size_t index, Result<platform::NotificationId> id) {
  // Copies the callback out, because it may post again, and growing `posts` would move the element
  // it is stored in. An index past the end throws std::out_of_range.
  auto posted = posts.at(index).posted;
  if (posted) posted(std::move(id));
}

void FakeNotifier::act(platform::NotificationId id, const std::string& action) {
  if (on_action) on_action(id, action);
}

FakeSystemEvents::~FakeSystemEvents() {
  std::erase(fakes().system_events, this);
}

// ---- the registry ------------------------------------------------------------------------------

FakeTrayIcon* FakePlatform::tray(std::string_view id) const {
  for (auto* t : trays) {
    if (t->id() == id) return t;
  }
  return nullptr;
}

FakePlatform& fakes() {
  // Built on first use, so no order of static initialization matters.
  static FakePlatform platform;
  return platform;
}

void reset_fakes() {
  // Drops the records and stored callbacks but destroys none of the listed fakes. Their later
  // destructors stay harmless, as they look for themselves in the registry and find nothing.
  fakes() = FakePlatform{};
}

}  // namespace parvell::test

// ---- the platform's free functions -------------------------------------------------------------

namespace parvell::platform {

using test::fakes;

Result<std::unique_ptr<Backend>> create_backend(DesktopIdentity identity) {
  // Checked before anything is made, so a requested failure leaves the registry's backend pointer
  // as it was.
  if (fakes().backend_error) return make_error(*fakes().backend_error);
  auto backend = std::make_unique<test::FakeBackend>();
  backend->identity = std::move(identity);
  // Must be taken before the move below, which hands ownership to the caller. A second backend
  // replaces the first here.
  fakes().backend = backend.get();
  return std::unique_ptr<Backend>(std::move(backend));
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec, TrayHandlers handlers) {
  return std::unique_ptr<TrayIcon>(
      std::make_unique<test::FakeTrayIcon>(std::move(spec), std::move(handlers)));
}

std::unique_ptr<Launcher> create_launcher(const std::string& desktop_id) {
  class FakeLauncher final : public Launcher {
   public:
    explicit FakeLauncher(std::string id) : id_(std::move(id)) {}
    void update(const LauncherState& state) override {
      // Stored in the registry with the id, so the updates can still be read after the launcher is
      // gone.
      fakes().launcher_updates.emplace_back(id_, state);
    }

   private:
    std::string id_;
  };
  return std::make_unique<FakeLauncher>(desktop_id);
}

std::unique_ptr<Notifier> create_notifier(NotifierIdentity identity) {
  auto notifier = std::make_unique<test::FakeNotifier>();
  notifier->identity = std::move(identity);
  fakes().notifier = notifier.get();
  return notifier;
}

void show_message_dialog(Window* parent, const MessageDialog& dialog,
                         std::function<void(std::size_t chosen)> chosen) {
  // Nothing is answered here: the callback waits in the record until the test invokes it with a
  // choice.
  fakes().message_dialogs.push_back(
      {parent ? parent->label() : std::string(), dialog, std::move(chosen)});
}

void show_file_dialog(Window* parent, const FileDialog& dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> chosen) {
  fakes().file_dialogs.push_back(
      {parent ? parent->label() : std::string(), dialog, std::move(chosen)});
}

Result<std::string> find_program(const std::string& name) {
  for (const auto& [known, executable] : fakes().programs) {
    // The first entry with the name wins if a test lists it twice.
    if (known == name) return executable;
  }
  return make_error("no program " + name);
}

Status open_with_default(const std::string& uri_or_path) {
  fakes().opened_with_default.push_back(uri_or_path);
  return {};
}

Status open_with_program(const std::string& program, const std::string& argument) {
  fakes().opened_with_program.emplace_back(program, argument);
  return {};
}

void reveal_items(const std::vector<std::string>& paths, std::function<void(Status)> done) {
  fakes().revealed.push_back(paths);
  // Reports success before returning, so callers see `done` run inside their own call.
  if (done) done(Status{});
}

std::unique_ptr<SystemEvents> watch_system_events(std::function<void(SystemEvent)> listener) {
  auto events = std::make_unique<test::FakeSystemEvents>(std::move(listener));
  fakes().system_events.push_back(events.get());
  return events;
}

std::optional<std::string> desktop_proxy_for(const std::string&, std::chrono::milliseconds) {
  return std::nullopt;
}

Result<std::vector<std::filesystem::path>> refresh_desktop_files(
    const std::filesystem::path& bundle, std::string_view identifier,
    const DesktopFileDirectories& directories) {
  fakes().desktop_files_refreshed.push_back({bundle, std::string(identifier), directories});
  // Records the request and touches no files, so the list of paths is empty.
  return std::vector<std::filesystem::path>{};
}

}  // namespace parvell::platform
