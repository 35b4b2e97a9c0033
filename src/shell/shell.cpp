/*
 * Assembles the desktop program and runs it. A Builder collects facilities, commands and a setup
 * step; its build() creates the App, initializes the facilities, opens the backend and registers
 * the core commands. App::run() then drives the event loop, in which on_ready() creates the
 * windows, runs the setup step and starts the loading. Messages from pages go to the router, whose
 * handlers are given the App, and events travel back through deliver() as scripts for the bridge
 * world. While the loop runs, exit() and restart() record the outcome on the main thread, and
 * run() acts on it after the loop has ended.
 */
#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bridge/z85.h"
#include "common/i18n.h"
#include "common/runtime.h"
#include "integrations/download_name.h"
#include "logging/log.h"
#include "platform/base_directories.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shell/core_commands.h"
#include "shell/navigation_rules.h"
#include "shell/page_scripts.h"
#include "shell/permission_catalogue.h"

namespace parvell::shell {
namespace {

// Messages from pages at least this large are parsed away from the main thread.
constexpr std::size_t kLargeMessageBytes = 64 * 1024;

// The website-data or cache directory of the application; empty when the system has none, and
// the web view then keeps its data in memory.
std::string app_directory(platform::BaseDirectory kind, const std::string& identifier) {
  auto directory =
      platform::resolve_base_directory(kind, identifier, platform::process_directory_environment());
  return directory ? *directory : std::string();
}

// Z85 writes each four bytes as five characters and takes whole groups of four, so the 16 random
// bytes become a key of 20 characters. A failed draw is returned as an error; there is no fallback
// key.
Result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (Status drawn = platform::fill_random(bytes); !drawn) return Error{drawn.error()};
  auto key = bridge::z85_encode(bytes);
  if (!key) return make_error("cannot encode the invoke key");
  return *key;
}

}  // namespace

// A plain copy, so a new option has to be added here to reach the backend. The definition's
// `create` and `zoom_hotkeys_enabled` are not passed on: create_windows() reads them itself.
platform::WindowOptions window_options(const config::WindowDefinition& definition) {
  platform::WindowOptions options;
  options.label = definition.label;
  options.url = definition.url;
  options.title = definition.title;
  options.width = definition.width;
  options.height = definition.height;
  options.min_width = definition.min_width;
  options.min_height = definition.min_height;
  options.max_width = definition.max_width;
  options.max_height = definition.max_height;
  options.x = definition.x;
  options.y = definition.y;
  options.center = definition.center;
  options.resizable = definition.resizable;
  options.maximizable = definition.maximizable;
  options.minimizable = definition.minimizable;
  options.closable = definition.closable;
  options.fullscreen = definition.fullscreen;
  options.maximized = definition.maximized;
  options.visible = definition.visible;
  options.focus = definition.focus;
  options.focusable = definition.focusable;
  options.decorations = definition.decorations;
  options.always_on_top = definition.always_on_top;
  options.skip_taskbar = definition.skip_taskbar;
  options.user_agent = definition.user_agent;
  // Devtools left unset in the definition count as off.
  options.devtools = definition.devtools.value_or(false);
  options.javascript_disabled = definition.javascript_disabled;
  return options;
}

platform::DesktopIdentity desktop_identity(const config::AppConfig& config) {
  platform::DesktopIdentity identity;
  identity.program_name = config::kPackageName;
  identity.display_name = config.display_name();
  identity.identifier = config.identifier;
  for (const config::AppIconImage& image : config.app_icons) {
    identity.icons.push_back({image.size, image.rgba});
  }
  return identity;
}

// Does not return. std::_Exit runs no destructors or exit handlers and need not flush streams,
// hence the explicit flush. The message is written by its length, so it needs no terminating null.
void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// ---- Builder ----------------------------------------------------------------------------------

Result<Builder> Builder::create() {
  // The key is drawn before the builder exists, so a failure gives the caller an error and no
  // builder without a key.
  auto key = draw_invoke_key();
  PARVELL_RETURN_IF_ERROR(key);
  Builder builder;
  builder.invoke_key_ = std::move(*key);
  return builder;
}

// The order of these calls matters: build() initializes the facilities in it, and window events
// and on_exit reach them in it too.
Builder& Builder::register_facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

// Replaces the whole list; a second call does not add to the first.
Builder& Builder::set_commands(AppCommandList commands) {
  commands_ = std::move(commands);
  return *this;
}

// The step runs in on_ready(), when the configured windows exist but have not started loading.
Builder& Builder::set_setup(SetupStep setup) {
  setup_ = std::move(setup);
  return *this;
}

// Holds one listener, which hears each event after the facilities have.
Builder& Builder::on_window_event(WindowEventListener listener) {
  window_listener_ = std::move(listener);
  return *this;
}

Builder& Builder::set_view_timings(platform::ViewTimings timings) {
  view_timings_ = timings;
  return *this;
}

// Moves the commands, facilities, setup step and listener out of the builder, so a builder serves
// for one build. On an error the partly built App is destroyed on return, with the facilities it
// has taken over.
Result<std::unique_ptr<App>> Builder::build(config::AppConfig config) {
  std::unique_ptr<App> app(new App(std::move(config), invoke_key_));
  app->setup_ = std::move(setup_);
  app->window_listener_ = std::move(window_listener_);
  app->view_timings_ = view_timings_;
  for (auto& [name, command] : commands_) app->add_command(name, std::move(command));

  // Facilities come first, in registration order: a launch that the single-instance facility
  // hands over ends here, before the desktop is even opened.
  for (auto& facility : facilities_) {
    // The pointer stays valid after the move, since ownership changes hands and the object stays
    // where it is. The facility is in the list before it is initialized, so App::facility()
    // already finds it.
    Facility* raw = facility.get();
    app->facilities_.push_back(std::move(facility));
    Status status = app->initialize_facility(*raw);
    PARVELL_RETURN_IF_ERROR(status);
  }
  facilities_.clear();

  // Until attach_backend() below, the App has no backend, so a facility initialized above must not
  // call window() or windows() from its initialize step.
  auto backend = platform::create_backend(desktop_identity(app->config_));
  PARVELL_RETURN_IF_ERROR(backend);
  app->attach_backend(std::move(*backend));
  register_core_commands(*app);

  // The catalogue follows what the facilities registered; it is carried for grants made at run
  // time, which this program makes none of.
  auto catalogue = permission_catalogue(app->router_.commands());
  PARVELL_RETURN_IF_ERROR(catalogue);
  // Built once, from the commands known at this point. A facility that the setup step registers
  // later adds its commands to the router but not to this manifest.
  app->manage(std::make_shared<config::PermissionManifest>(std::move(*catalogue)));
  return app;
}

// ---- App --------------------------------------------------------------------------------------

void App::drop_argument_on_restart(std::string_view argument) {
  relauncher_.drop_argument(argument);
}

// The body runs before any member is destroyed, so tray icons and then facilities go while the
// backend, router and configuration still exist.
App::~App() {
  trays_.clear();
  facilities_.clear();
}

App::App(config::AppConfig config, std::string invoke_key)
    : config_(std::move(config)),
      router_(std::move(invoke_key)),
      events_([this](const std::string& webview_label, const std::string& document,
                     std::uint64_t handler, const nlohmann::json& message) {
        // The callback keeps `this`, so the App must stay at one address; build() holds it by
        // pointer from the start.
        deliver(webview_label, document, handler, message);
      }) {
  router_.set_local_page_test([](std::string_view url) { return config::is_local_page(url); });
  // An admission check is installed when the configuration has an access list. The lambda keeps
  // its own copy of the pointer and does not go through the App.
  if (auto access = config_.access) {
    router_.set_admission([access](const bridge::Invocation& call, bool) -> Status {
      // A call is judged by its command, its window and webview labels and the URL of the calling
      // page. The value of a success is dropped; a refusal's error goes back to the router.
      auto admitted =
          access->admit({call.command, call.window_label, call.webview_label, call.page_url});
      PARVELL_RETURN_IF_ERROR(admitted);
      return {};
    });
  }
}

// Has three paths: on the main thread it asks the loop to quit, on another thread it has the main
// thread do so, and on another thread with no loop running it relaunches directly.
void App::restart() {
  if (on_main_thread()) {
    logging::debug(logging::kAppTarget, "restart triggered on the main thread");
    // Set before quit(), so that run() finds it when the loop returns and starts the next process
    // after the facilities' on_exit.
    restart_requested_ = true;
    backend_->quit();
    return;
  }
  logging::debug(logging::kAppTarget, "restart triggered from a separate thread");
  if (!running_.load()) {
    logging::error(logging::kAppTarget, "failed to request exit: the event loop is not running");
    // With no loop there is no run() to carry out the restart, so it happens here. std::_Exit
    // skips destructors and exit handlers; the flush before it writes out what the open streams
    // still hold.
    relaunch();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // The flag is written on the main thread here as well, where run() reads it.
  dispatch([this] {
    restart_requested_ = true;
    backend_->quit();
  });
  // The process ends with the loop; this thread has nothing more to do.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void App::set_relauncher(Relauncher::Start relauncher) {
  relauncher_.replace_start(std::move(relauncher));
}

// Reached from run() after the loop has ended, and from restart() when no loop is running.
void App::relaunch() {
  relauncher_.start_next();
}

void App::attach_backend(std::unique_ptr<platform::Backend> backend) {
  // The backend is stored first, because the dispatcher is attached to the object that backend_
  // owns and dispatched work uses backend_.
  backend_ = std::move(backend);
  dispatcher_.attach(*backend_);
}

// Without a running loop the process ends here through std::exit, which runs exit handlers but not
// the facilities' on_exit.
void App::exit(int code) {
  if (!running_.load()) {
    logging::error(logging::kAppTarget, "failed to exit: the event loop is not running");
    std::exit(code);
  }
  // The later request wins if both run before the loop ends: restart() and then exit(3) makes
  // run() return 3 and start nothing, while exit(3) and then restart() relaunches and returns 0.
  dispatch([this, code] {
    exit_code_ = code;
    restart_requested_ = false;
    backend_->quit();
  });
}

std::shared_ptr<platform::Window> App::window(std::string_view label) const {
  return backend_->window(label);
}

std::vector<std::shared_ptr<platform::Window>> App::windows() const {
  return backend_->windows();
}

void App::add_command(std::string name, AppCommand command) {
  // The router's handlers know nothing of the App, so this wrapper adds it as the first argument.
  // It holds `this`, so the handlers must not outlive the App.
  router_.add(std::move(name), [this, command = std::move(command)](const bridge::Invocation& call,
                                                                    bridge::Responder respond) {
    command(*this, call, std::move(respond));
  });
}

// For facilities added after build(), such as by the setup step. By then the configured windows
// exist, so the facility gets no on_window_created for them, though it does get their later events
// and its page script is still picked up when they load.
Status App::register_facility(std::unique_ptr<Facility> facility) {
  Facility* raw = facility.get();
  facilities_.push_back(std::move(facility));
  return initialize_facility(*raw);
}

Status App::initialize_facility(Facility& facility) {
  // Comes before the commands are registered, so a facility that fails to initialize adds none of
  // its declared commands to the router.
  Status status = facility.initialize(*this);
  PARVELL_RETURN_IF_ERROR(status);
  for (auto& command : facility.declaration_.commands) {
    add_command(facility_command_name(facility.key(), command.name), std::move(command.handler));
  }
  // The handlers were moved into the router, so the entries left behind are of no further use.
  facility.declaration_.commands.clear();
  return {};
}

// For example, "process" and "exit" give "plugin:process|exit".
std::string facility_command_name(std::string_view facility_key, std::string_view name) {
  return "plugin:" + std::string(facility_key) + "|" + std::string(name);
}

// Returns a pointer that the App still owns, or null when no facility has the key. With equal keys
// the first registered is found.
Facility* App::facility(std::string_view key) const {
  for (const auto& f : facilities_) {
    if (f->key() == key) return f.get();
  }
  return nullptr;
}

void App::add_tray(std::unique_ptr<platform::TrayIcon> tray) {
  // Keeps ids unique: an icon with the same id is removed first, along with its remembered tooltip
  // and notice.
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
  // The record goes with the icon, so a later icon of this id inherits neither tooltip nor notice.
  if (auto it = tray_tooltips_.find(id); it != tray_tooltips_.end()) tray_tooltips_.erase(it);
}

Status App::set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip) {
  auto it = tray_tooltips_.try_emplace(std::string(id)).first;
  // Recorded before anything can return, so the latest request is there to be shown when the
  // notice is cleared. With tooltip "A" and notice "B" the icon shows "B", and clearing the notice
  // brings back "A".
  it->second.asked = tooltip;
  // While a notice is shown, the tooltip asked for waits behind it.
  if (it->second.notice) return {};
  platform::TrayIcon* icon = tray(id);
  if (!icon) return make_error("tray icon not found");
  return icon->set_tooltip(std::move(tooltip));
}

// An empty `notice` ends the notice and restores the tooltip last asked for, or none if there was
// none. A missing icon is not an error here, unlike in set_tray_tooltip().
void App::set_tray_notice(std::string_view id, std::optional<std::string> notice) {
  auto it = tray_tooltips_.try_emplace(std::string(id)).first;
  it->second.notice = notice;
  platform::TrayIcon* icon = tray(id);
  if (!icon) return;
  (void)icon->set_tooltip(notice ? notice : it->second.asked);
}

void App::note_user_activation(std::string_view window_label) {
  // Guards the map against user_activated(), which reads it under the same mutex. The steady clock
  // keeps the measured age independent of changes to the system time.
  std::lock_guard lock(activation_mutex_);
  activations_.insert_or_assign(std::string(window_label), std::chrono::steady_clock::now());
}

bool App::user_activated(const platform::Window& window) const {
  // The window's own record of input may be empty; with no noted activation either, the result is
  // false.
  auto last = window.last_user_input();
  {
    std::lock_guard lock(activation_mutex_);
    if (auto it = activations_.find(window.label()); it != activations_.end()) {
      // The more recent of the two counts: with input 10 seconds ago and an activation noted 2
      // seconds ago, the age compared below is 2 seconds. An age equal to the lifetime still
      // passes.
      if (!last || it->second > *last) last = it->second;
    }
  }
  return last && std::chrono::steady_clock::now() - *last <= kUserActivationLifetime;
}

// ---- events to pages --------------------------------------------------------------------------

void App::forget_page(const std::string& webview_label) {
  // Called when a view commits a new page. The event registry drops the old page first, then the
  // hooks run in the order they were added.
  events_.forget_page(webview_label);
  for (const auto& hook : page_gone_hooks_) hook(webview_label);
}

void App::deliver(const std::string& webview_label, const std::string& document,
                  std::uint64_t handler, const nlohmann::json& payload) {
  // Runs in the page's bridge world, which hands it on only if `document` is still the one
  // shown: a message queued just before a navigation never reaches the next document.
  std::string script = delivery_script(document, handler, payload);
  // The script is complete before the dispatch, so the caller's payload need not outlive this
  // call. The window is looked up when the work runs, and a message for a window closed by then is
  // dropped. The lookup uses the webview label as a window label, so the two must match.
  dispatch([this, webview_label, script = std::move(script)] {
    if (auto w = backend_->window(webview_label)) w->webview().evaluate_bridge_script(script);
  });
}

// ---- windows ----------------------------------------------------------------------------------

std::vector<platform::PageScript> App::page_scripts(bool zoom_hotkeys, double zoom_level) const {
  using platform::PageScript;
  std::vector<PageScript> scripts;
  // The invoke key goes into this script alone, for the bridge world; the page world's scripts are
  // not given it.
  scripts.push_back({PageScript::World::Bridge, bridge_script(router_.invoke_key())});
  scripts.push_back({PageScript::World::Page, core_script()});
  // The facility bindings follow in the order the page-side interface lists them; a facility
  // whose binding it does not list comes after those, in registration order.
  struct Binding {
    // The binding's position in the configured order; the length of that order when it is not
    // listed.
    std::size_t rank;
    std::string script;
  };
  std::vector<Binding> bindings;
  for (const auto& f : facilities_) {
    std::string script = f->page_script();
    if (script.empty()) continue;
    const auto& order = config_.binding_order;
    auto at = std::find(order.begin(), order.end(), f->binding_name());
    // With the order "event", "process", the binding "process" gets rank 1 and an unlisted one
    // gets 2, the end position, which puts it behind all listed ones.
    bindings.push_back({static_cast<std::size_t>(at - order.begin()), std::move(script)});
  }
  // The sort must be stable: unlisted bindings share one rank and have to keep their registration
  // order.
  std::stable_sort(bindings.begin(), bindings.end(),
                   [](const Binding& a, const Binding& b) { return a.rank < b.rank; });
  for (auto& b : bindings) scripts.push_back({PageScript::World::Page, std::move(b.script)});
  if (zoom_hotkeys) scripts.push_back({PageScript::World::Page, zoom_script(zoom_level)});
  return scripts;
}

// Called once for each window. The callbacks hold a plain pointer to the App, so it must outlive
// the views that use them.
platform::WebViewSetup App::webview_setup() const {
  platform::WebViewSetup setup;
  setup.fallback_url = backend_->local_page_url("/index.html");
  // The product name is copied into the callback, which runs much later, whenever a load fails.
  setup.failure_page = [product = config_.display_name()](const platform::LoadFailure& failure) {
    return service_page(platform::failure_sentence(failure) + " " +
                            fill(tr("{product} tries again by itself."), {{"product", product}}),
                        failure.address);
  };
  setup.outside_notice =
      fill(tr("This page is not part of {product}:"), {{"product", config_.display_name()}});
  setup.back_to_service = fill(tr("Back to {product}"), {{"product", config_.display_name()}});
  setup.reloading_url = backend_->local_page_url(kReloadingPage);
  setup.background_color = config_.background_color;
  setup.timings = view_timings_;
  setup.data_directory = app_directory(platform::BaseDirectory::AppData, config_.identifier);
  setup.cache_directory = app_directory(platform::BaseDirectory::AppCache, config_.identifier);
  // The service's origin gets its 200 MB, the origins of the frames it embeds at most 20 MB each.
  setup.origin_storage_bytes = 200.0 * 1024 * 1024;
  // 1024 MB in total leaves room for five origins at the full 200 MB.
  setup.total_storage_bytes = 1024.0 * 1024 * 1024;
  // This method is const, but the callbacks change the App. The cast is valid because build()
  // creates the App as a non-const object.
  App* self = const_cast<App*>(this);
  setup.on_message = [self](platform::WebView& webview, const std::string& window_label,
                            std::string message, platform::PageReply reply) {
    bridge::Invocation context;
    context.window_label = window_label;
    context.webview_label = webview.label();
    std::string webview_label = webview.label();
    // Keeps the view's label and not the view itself, so an event sent after the window has closed
    // finds no window and is dropped.
    context.deliver = [self, webview_label](const std::string& document, std::uint64_t id,
                                            nlohmann::json payload) {
      self->deliver(webview_label, document, id, payload);
    };
    // A message of 65,535 bytes is handled at once, one of 65,536 goes to a worker. A small
    // message sent after a large one can therefore be handled before it.
    if (message.size() < kLargeMessageBytes) {
      self->router_.handle(message, std::move(context), std::move(reply));
      return;
    }
    // A large message is read on a worker; the call itself runs on the main thread, in the
    // order in which the parsed messages come back.
    Runtime::global().spawn([self, message = std::move(message), context = std::move(context),
                             reply = std::move(reply)]() mutable {
      // Held by shared_ptr so that the dispatched lambda, whose captures are const, can still move
      // the parsed message out.
      auto parsed = std::make_shared<Result<bridge::Message>>(bridge::parse_message(message));
      // Frees the raw text now, so that it does not take up memory next to its parsed form while
      // the call waits for the main thread.
      message = std::string();
      self->dispatch([self, parsed, context = std::move(context), reply = std::move(reply)] {
        self->router_.handle_parsed(std::move(*parsed), context, reply);
      });
    });
  };
  // A URL belongs to the service if it matches the web application's pattern or the domain
  // pattern. Without an access list no URL does.
  auto is_service = [access = config_.access](std::string_view url) {
    return access != nullptr &&
           (access->webapp_pattern().matches(url) || access->domain_pattern().matches(url));
  };
  setup.is_service_page = is_service;
  // Each view has rules of its own: a click in one window allows no download in another.
  auto rules = std::make_shared<NavigationRules>(is_service);
  // This callback and the two below share one rules object, which lives as long as any of them
  // does.
  setup.decide_request = [rules](const platform::PageRequest& request) {
    return rules->decide(request);
  };
  setup.decide_download = [rules](const platform::DownloadRequest& download) {
    return rules->allow_download(download);
  };
  setup.accepts_credentials = [rules](const std::string& origin) {
    return rules->accepts_credentials(origin);
  };
  // The handler is looked up at the time of the call, so it may be set after the windows are
  // created. Without one the request is ignored; the same holds for the load and service-state
  // callbacks below.
  setup.open_outside = [self](platform::WebView& webview, const std::string& url) {
    if (self->new_window_handler_) self->new_window_handler_(*self, webview.label(), url);
  };
  setup.download_name = [](std::string_view suggested) {
    return integrations::clean_download_name(suggested);
  };
  setup.on_page_committed = [self](platform::WebView& webview) {
    self->forget_page(webview.label());
  };
  setup.on_page_loaded = [self](platform::WebView&) {
    if (self->page_loaded_) self->page_loaded_();
  };
  setup.on_service_state = [self](platform::WebView&,
                                  const std::optional<platform::LoadFailure>& failure) {
    if (self->service_state_) self->service_state_(failure);
  };
  return setup;
}

void App::create_windows() {
  for (const auto& definition : config_.windows) {
    // A definition may be present without being opened at start; such a window is skipped.
    if (!definition.create) continue;
    auto setup = webview_setup();
    // Asked when the window starts loading, after the setup step has registered its facilities.
    setup.scripts = [this, zoom = definition.zoom_hotkeys_enabled](double level) {
      return page_scripts(zoom, level);
    };
    auto window =
        backend_->create_window(window_options(definition), std::move(setup),
                                [this](platform::Window& w, platform::WindowEvent& event) {
                                  // Facilities see the event in registration order and the
                                  // program's listener last. All get the same modifiable event, so
                                  // a later one sees what an earlier one changed.
                                  for (const auto& f : facilities_)
                                    f->on_window_event(*this, w, event);
                                  if (window_listener_) window_listener_(*this, w, event);
                                });
    // A window that cannot be created ends the program, even if others were created before it.
    if (!window) fatal("Failed to setup app: " + window.error());
    for (const auto& f : facilities_) f->on_window_created(*this, **window);
  }
}

// The order matters: the setup step finds the windows in place, and loading waits until it is
// done, because the page scripts are gathered then and must include the facilities it registered.
void App::on_ready() {
  create_windows();
  if (setup_) {
    Status status = setup_(*this);
    if (!status) fatal("Failed to setup app: " + status.error());
  }
  // Goes through the backend's windows and not the configuration, so that windows opened by the
  // setup step are started too.
  for (const auto& window : backend_->windows()) window->start_loading();
}

int App::run() {
  // From here on exit() and restart() work through the loop; once it is false again, exit() ends
  // the process directly.
  running_ = true;
  backend_->register_local_pages(local_page_resolver());
  backend_->run([this] { on_ready(); });
  running_ = false;
  // Runs for an exit and a restart alike, before the next process is started, so that what the
  // facilities save is in place by then.
  for (const auto& f : facilities_) f->on_exit(*this);
  if (restart_requested_) {
    // The tray icons go first, so that the next process's icon does not appear beside them.
    trays_.clear();
    relaunch();
    return 0;
  }
  // The code from the last exit() that ran; a restart returns 0 above and leaves it unused.
  return exit_code_;
}

}  // namespace parvell::shell
