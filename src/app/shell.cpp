/*
 * Builds the application object, runs its event loop and carries work and messages between
 * threads, facilities and pages. The builder collects the parts, then initializes the facilities,
 * opens the platform backend and registers the core commands, in that order. Running the App
 * creates the windows and then calls the setup step. Page messages enter through the router, and
 * replies and events go back as scripts queued to the main thread. Two mutexes guard shared state:
 * one the work queued before the backend exists, the other the page listeners.
 */
#include "app/shell.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/core_commands.h"
#include "app/page_scripts.h"
#include "app/permission_catalogue.h"
#include "bridge/z85.h"
#include "logging/app_dirs.h"
#include "logging/log.h"

namespace parvell::app {
namespace {

// $XDG_<kind>_HOME/<identifier>, or the base directory's default under HOME.
std::string xdg_app_directory(const char* variable, const char* fallback,
                              const std::string& identifier) {
  const char* value = std::getenv(variable);
  std::filesystem::path base;
  // An unset, empty or relative value counts as absent. XDG_DATA_HOME=/data gives
  // /data/<identifier>; a value of "data" gives $HOME/.local/share/<identifier>.
  if (value && *value == '/') {
    base = value;
  } else {
    auto home = logging::home_directory();
    // With no home directory either, the caller gets an empty path.
    if (!home) return {};
    base = *home / fallback;
  }
  return (base / identifier).string();
}

Result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from `filled` until the 16 bytes are there.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("the system's entropy source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  // Z85 turns four bytes into five characters, so the 16 bytes become a key of 20.
  auto key = bridge::z85_encode(bytes);
  if (!key) return make_error("cannot encode the invoke key");
  return *key;
}

}  // namespace

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  // _Exit does not promise to flush streams, so the message is flushed first. It also skips
  // destructors and atexit handlers.
  std::fflush(stderr);
  std::_Exit(101);
}

// ---- Builder ----------------------------------------------------------------------------------

Result<Builder> Builder::create() {
  auto key = draw_invoke_key();
  if (!key) return Error{key.error()};
  Builder builder;
  builder.invoke_key_ = std::move(*key);
  return builder;
}

// The order of these calls matters: facilities are initialized, asked for page scripts and told of
// events in this order.
Builder& Builder::register_facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::set_commands(AppCommandList commands) {
  commands_ = std::move(commands);
  return *this;
}

Builder& Builder::set_setup(SetupStep setup) {
  setup_ = std::move(setup);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  window_listener_ = std::move(listener);
  return *this;
}

// Good for one call, as the setup step, listener, commands and facilities are moved into the App.
// On an error the half-built App is destroyed with what it holds.
Result<std::unique_ptr<App>> Builder::build(config::AppConfig config) {
  std::unique_ptr<App> app(new App(std::move(config), invoke_key_));
  app->setup_ = std::move(setup_);
  app->window_listener_ = std::move(window_listener_);
  for (auto& [name, command] : commands_) app->add_command(name, std::move(command));

  // Facilities come first, in registration order: a launch that the single-instance facility
  // hands over ends here, before the desktop is even opened.
  for (auto& facility : facilities_) {
    Facility* raw = facility.get();
    // Stored before it is initialized, so that `facility()` already finds it during its own
    // `initialize`; `raw` stays valid because only the owning pointer moves.
    app->facilities_.push_back(std::move(facility));
    Status status = raw->initialize(*app);
    if (!status) return Error{status.error()};
  }
  facilities_.clear();

  auto backend = platform::create_backend(config::kPackageName, app->config_.display_name());
  if (!backend) return Error{backend.error()};
  app->attach_backend(std::move(*backend));
  register_core_commands(*app);

  // The catalogue follows what the facilities registered; it is carried for grants made at run
  // time, which this program makes none of.
  auto base_grant = config::AccessList::compile(
      {app->config_.webapp_url, app->config_.service_domain}, config::Grants::AsGiven);
  if (!base_grant) return Error{base_grant.error()};
  auto catalogue = permission_catalogue(app->router_.commands(), *base_grant);
  if (!catalogue) return Error{catalogue.error()};
  app->manage(std::make_shared<config::PermissionManifest>(std::move(*catalogue)));
  return app;
}

// ---- App --------------------------------------------------------------------------------------

App::App(config::AppConfig config, std::string invoke_key)
    : config_(std::move(config)), router_(std::move(invoke_key)),
      main_thread_(std::this_thread::get_id()) {
  router_.set_local_page_test([](std::string_view url) { return config::is_local_page(url); });
  // The test is installed only when the configuration has an access list. Its error goes to the
  // router in place of an admission.
  if (auto access = config_.access) {
    router_.set_admission([access](const bridge::Invocation& call, bool) -> Status {
      auto admitted = access->admit(
          {call.command, call.window_label, call.webview_label, call.page_url});
      if (!admitted) return Error{admitted.error()};
      return {};
    });
  }
}

App::~App() = default;

void App::dispatch(std::function<void()> fn) {
  {
    // Work queued while the build is still going (a hand-over that arrives before the desktop
    // is open) waits until the platform exists, then runs first, in order.
    std::lock_guard lock(early_mutex_);
    // `backend_` is set before this flag, and the flag is read under the lock, so a thread that
    // sees it true may use the backend.
    if (!platform_ready_) {
      early_queue_.push_back(std::move(fn));
      return;
    }
  }
  backend_->dispatch(std::move(fn));
}

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void App::attach_backend(std::unique_ptr<platform::Backend> backend) {
  backend_ = std::move(backend);
  std::lock_guard lock(early_mutex_);
  platform_ready_ = true;
  // Handed over while the lock is held: a concurrent `dispatch` waits, so its work cannot overtake
  // the queued work.
  for (auto& fn : early_queue_) backend_->dispatch(std::move(fn));
  early_queue_.clear();
}

// On the main thread the function runs at once, since queueing and waiting there would block the
// loop that has to run it. From another thread the call returns after `fn` has finished, so the
// main loop must be running and the caller must hold no lock that `fn` needs.
void App::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  dispatch([&] {
    fn();
    std::lock_guard lock(mutex);
    done = true;
    // Notified under the lock, so the waiter cannot return and destroy the condition variable
    // during this call.
    done_cv.notify_one();
  });
  std::unique_lock lock(mutex);
  done_cv.wait(lock, [&] { return done; });
}

// While the loop runs, this only queues the quit and returns, so the caller's next statements
// still execute. Outside the loop it ends the process on the spot.
void App::exit(int code) {
  if (!running_) {
    logging::error(logging::kAppTarget, "failed to exit: the event loop is not running");
    std::exit(code);
  }
  dispatch([this, code] {
    exit_code_ = code;
    backend_->quit();
  });
}

// Uses `backend_` directly, so it must not be called before the backend is attached, for example
// from a facility's `initialize` during the build.
std::shared_ptr<platform::Window> App::window(std::string_view label) const {
  return backend_->window(label);
}

std::vector<std::shared_ptr<platform::Window>> App::windows() const { return backend_->windows(); }

void App::add_command(std::string name, AppCommand command) {
  router_.add(std::move(name), [this, command = std::move(command)](const bridge::Invocation& call,
                                                                     bridge::Responder respond) {
    command(*this, call, std::move(respond));
  });
}

Status App::register_facility(std::unique_ptr<Facility> facility) {
  Facility* raw = facility.get();
  facilities_.push_back(std::move(facility));
  return raw->initialize(*this);
}

// If two facilities share a key, the one registered first is found.
Facility* App::facility(std::string_view key) const {
  for (const auto& f : facilities_) {
    if (f->key() == key) return f.get();
  }
  return nullptr;
}

void App::add_tray(std::unique_ptr<platform::TrayIcon> tray) {
  // An id thus names at most one tray; adding a second "main" replaces the first and invalidates
  // pointers that `tray()` gave out for it.
  remove_tray(tray->id());
  trays_.push_back(std::move(tray));
}

platform::TrayIcon* App::tray(std::string_view id) const {
  for (const auto& t : trays_) {
    if (t->id() == id) return t.get();
  }
  return nullptr;
}

void App::remove_tray(std::string_view id) {
  std::erase_if(trays_, [&](const auto& t) { return t->id() == id; });
}

// ---- events to pages --------------------------------------------------------------------------

std::uint64_t App::add_page_listener(PageListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listener.id = next_listener_id_++;
  page_listeners_.push_back(std::move(listener));
  return page_listeners_.back().id;
}

void App::remove_page_listener(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  // Both must match: a correct id with another event's name removes nothing.
  std::erase_if(page_listeners_,
                [&](const PageListener& l) { return l.id == id && l.event == event; });
}

// Called when a webview commits a new page, whose script context no longer has the old page's
// handlers.
void App::forget_page(const std::string& webview_label) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(page_listeners_,
                [&](const PageListener& l) { return l.webview_label == webview_label; });
}

void App::deliver(const std::string& webview_label, std::uint64_t handler,
                  const nlohmann::json& payload) {
  // Handler 7 with payload {"a":1} gives
  // `window.__PARVELL__&&window.__PARVELL__.__callback(7,{"a":1})`. The guard makes it a no-op on
  // a page without that object, and the `replace` handler turns invalid UTF-8 into U+FFFD where
  // dump would otherwise throw.
  std::string script = "window.__PARVELL__&&window.__PARVELL__.__callback(" +
                       std::to_string(handler) + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       ")";
  dispatch([this, webview_label, script = std::move(script)] {
    // Looked up by label when the work runs, as the window may have closed since; the message is
    // then dropped.
    if (auto w = backend_->window(webview_label)) w->webview().evaluate_script(script);
  });
}

// Reaches the listeners of this event whatever their `target`. They are copied under the lock and
// served after it is released, so one removed in between can still get this event.
void App::emit(std::string event, nlohmann::json payload) {
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : page_listeners_) {
      if (l.event == event) targets.push_back(l);
    }
  }
  for (const auto& l : targets) {
    deliver(l.webview_label, l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
  }
}

void App::emit_to(std::string target, std::string event, nlohmann::json payload) {
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : page_listeners_) {
      // A listener matches by its own webview or by the target it registered for. One that fits
      // both ways is still added once.
      if (l.event == event && (l.webview_label == target || l.target == target)) {
        targets.push_back(l);
      }
    }
  }
  for (const auto& l : targets) {
    deliver(l.webview_label, l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
  }
}

// ---- windows ----------------------------------------------------------------------------------

std::vector<std::string> App::page_scripts() const {
  std::vector<std::string> scripts;
  // The core script goes first and carries the invoke key; facility scripts follow in registration
  // order.
  scripts.push_back(core_script(router_.invoke_key()));
  for (const auto& f : facilities_) {
    std::string script = f->page_script();
    if (!script.empty()) scripts.push_back(std::move(script));
  }
  return scripts;
}

platform::WebViewSetup App::webview_setup() const {
  platform::WebViewSetup setup;
  setup.init_scripts = page_scripts();
  setup.fallback_url = backend_->local_page_url("/index.html");
  setup.data_directory =
      xdg_app_directory("XDG_DATA_HOME", ".local/share", config_.identifier);
  setup.cache_directory = xdg_app_directory("XDG_CACHE_HOME", ".cache", config_.identifier);
  // The callbacks change the App (the router handles messages, listeners are dropped), which this
  // const method's `this` does not allow.
  App* self = const_cast<App*>(this);
  setup.on_message = [self](platform::WebView& webview, const std::string& window_label,
                            std::string message, platform::PageReply reply) {
    bridge::Invocation context;
    context.window_label = window_label;
    context.webview_label = webview.label();
    context.page_url = webview.url();
    std::string webview_label = webview.label();
    // Captures the label rather than the webview, so a late send does not touch a webview that is
    // gone.
    context.send_to_page = [self, webview_label](std::uint64_t id, nlohmann::json payload) {
      self->deliver(webview_label, id, payload);
    };
    self->router_.handle(message, std::move(context), std::move(reply));
  };
  setup.on_page_committed = [self](platform::WebView& webview) {
    self->forget_page(webview.label());
  };
  return setup;
}

void App::create_windows() {
  for (const auto& definition : config_.windows) {
    if (!definition.create) continue;
    // Made anew for each window, because it is moved into `create_window` and the zoom script is
    // added for some windows only.
    auto setup = webview_setup();
    if (definition.zoom_hotkeys_enabled) setup.init_scripts.push_back(zoom_script());
    auto window = backend_->create_window(
        definition, config_, std::move(setup),
        [this](platform::Window& w, platform::WindowEvent& event) {
          // Facilities see the event before the program's listener, so the listener acts last on
          // the shared `event`.
          for (const auto& f : facilities_) f->on_window_event(*this, w, event);
          if (window_listener_) window_listener_(*this, w, event);
        });
    if (!window) fatal("Failed to setup app: " + window.error());
    for (const auto& f : facilities_) f->on_window_created(*this, **window);
  }
}

void App::on_ready() {
  // Windows come first so that the setup step can find them by label.
  create_windows();
  if (setup_) {
    Status status = setup_(*this);
    if (!status) fatal("Failed to setup app: " + status.error());
  }
}

int App::run() {
  running_ = true;
  backend_->register_local_pages(local_page_resolver());
  backend_->run([this] { on_ready(); });
  // Cleared before the facilities' `on_exit`, so an `exit()` call made from there ends the process
  // directly instead of queueing work to a stopped loop.
  running_ = false;
  for (const auto& f : facilities_) f->on_exit(*this);
  return exit_code_;
}

}  // namespace parvell::app
