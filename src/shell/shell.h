// The web-view shell the program is built on: an application builder, facilities initialised
// in registration order, the windows created from the configuration, the page bridge, the
// shared-state registry, events to pages, and the exit.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "bridge/router.h"
#include "config/app_config.h"
#include "platform/backend.h"
#include "platform/tray.h"
#include "shell/dispatcher.h"
#include "shell/page_events.h"
#include "shell/relauncher.h"
#include "shell/state_registry.h"

namespace parvell::shell {

class App;

using WindowEventListener =
    std::function<void(App& app, platform::Window& window, platform::WindowEvent& event)>;
using SetupStep = std::function<Status(App& app)>;
// A page command with access to the application. Main thread.
using AppCommand =
    std::function<void(App& app, const bridge::Invocation& call, bridge::Responder respond)>;
using AppCommandList = std::vector<std::pair<std::string, AppCommand>>;

// One page command of a facility: its name after "plugin:<facility key>|", and its handler.
struct FacilityCommand {
  std::string name;
  AppCommand handler;
};

// What a facility offers, as data: its registration key, the property of the page-side global
// object its binding is installed under and the binding's script (both empty for none), and its
// page commands, each reached as "plugin:<key>|<name>".
struct FacilityDeclaration {
  std::string key;
  std::string binding_name;
  std::string page_script;
  std::vector<FacilityCommand> commands;
};

// A facility of the shell: a declaration, initialised during the build, with hooks on windows
// and the exit. Its commands are added once its initialisation has succeeded. Every hook runs on
// the main thread.
class Facility {
 public:
  explicit Facility(FacilityDeclaration declaration) : declaration_(std::move(declaration)) {}
  virtual ~Facility() = default;

  const std::string& key() const { return declaration_.key; }
  const std::string& binding_name() const { return declaration_.binding_name; }
  // The binding's script, injected after the shell's core interface.
  const std::string& page_script() const { return declaration_.page_script; }

  // Initialisation during the build, in registration order. An error stops the start.
  virtual Status initialize(App&) { return {}; }
  // A window of the configuration was created (before the setup step).
  virtual void on_window_created(App&, platform::Window&) {}
  // Every event of every window, before the program's own listener.
  virtual void on_window_event(App&, platform::Window&, platform::WindowEvent&) {}
  // The event loop has ended; the windows still exist.
  virtual void on_exit(App&) {}

 private:
  friend class App;
  FacilityDeclaration declaration_;
};

// The page-side name of a facility's command: "plugin:<facility key>|<name>".
std::string facility_command_name(std::string_view facility_key, std::string_view name);

// How long the user's input in a window (or a click on one of its page's notifications) lets
// the page take the screen or the keyboard: show, unminimize, focus, fullscreen, attention.
inline constexpr auto kUserActivationLifetime = std::chrono::seconds(5);

// The application. The program's lives until the process ends: the background tasks that hold
// it (the delayed first show, the update task, page commands on the blocking pool) are detached
// and may still run while the process exits, so the program never destroys it. A unit test
// destroys its own at the end, once its loop has ended and its tasks are done.
class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // The trays go first, then the facilities, then the windows and the desktop. Main thread,
  // after run() has returned (or when it never ran).
  ~App();

  // ---- any thread ----
  // Queues work to the main thread; the order of requests is kept.
  void dispatch(std::function<void()> fn) { dispatcher_.dispatch(std::move(fn)); }
  // Runs work on the main thread and waits for it (at once when called on the main thread).
  void run_on_main(const std::function<void()>& fn) { dispatcher_.run_on_main(fn); }
  bool on_main_thread() const { return dispatcher_.on_main_thread(); }
  // Asks the event loop to end; the process then ends with `code`.
  void exit(int code);
  // Ends the program and starts it again: the executable this process was started from (its
  // path as read at start-up, so a bundle swapped in at that path is what starts) with the same
  // arguments, handing down the descriptor given to hand_down_on_restart(), so that the new
  // process takes over the single-instance socket. The old process ends with status 0.
  // On the main thread the loop ends once the current callback returns (a page command can
  // still answer); from any other thread this asks the loop to end for a restart and
  // never returns.
  void restart();
  // An argument that applies to this launch only: the process a restart starts is not given it.
  // Main thread, before the loop runs.
  void drop_argument_on_restart(std::string_view argument);
  // The single-instance listening socket, handed to the next process by a restart. Main thread,
  // during the build.
  void hand_down_on_restart(int fd) { relauncher_.hand_down(fd); }
  // What a restart starts: the executable and arguments read at start-up, and the descriptor to
  // hand down.
  using NextProcess = Relauncher::NextProcess;
  // Replaces how a restart starts the next process (an installed update watches its start).
  // Called on the main thread once the loop has ended; it may not return. Any thread.
  void set_relauncher(Relauncher::Start relauncher);
  // Called on the main thread whenever a page (the service's or a local one) has finished
  // loading in any window. Main thread, before the loop runs (the setup step).
  void on_page_loaded(std::function<void()> listener) { page_loaded_ = std::move(listener); }
  // Called on the main thread when the service cannot be shown in a window (with the failure),
  // when the cause changes, and when the service is shown again (nullopt). Main thread, before
  // the loop runs.
  using ServiceStateListener = std::function<void(const std::optional<platform::LoadFailure>&)>;
  void on_service_state(ServiceStateListener listener) { service_state_ = std::move(listener); }
  // A notice that the tray icon `id` shows as its tooltip in place of the page's (nullopt gives
  // the page's tooltip back), and the tooltip asked for by the page or the program, kept while a
  // notice is shown. Main thread.
  void set_tray_notice(std::string_view id, std::optional<std::string> notice);
  Status set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip);
  // The events that pages listen to: their listeners, and what the program sends them. A
  // replay (PageEvents::replay_to_new_listeners) is called on the thread of the page's listen
  // call.
  PageEvents& events() { return events_; }

  // The type-keyed shared-state registry. Registering is first-come: a value of a type that is
  // already registered is dropped and false is answered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.find<T>();
  }

  const config::AppConfig& config() const { return config_; }
  const std::string& invoke_key() const { return router_.invoke_key(); }

  // ---- main thread ----
  std::shared_ptr<platform::Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<platform::Window>> windows() const;
  platform::Backend& backend() { return *backend_; }
  bridge::Router& router() { return router_; }
  // Adds a page command that reaches this application.
  void add_command(std::string name, AppCommand command);

  // Facilities registered after the build (the updater facility, in the setup step) are
  // initialised at once, and their commands added.
  Status register_facility(std::unique_ptr<Facility> facility);
  Facility* facility(std::string_view key) const;
  // The registered facility of type F, or null: how one facility reaches another.
  template <class F>
  F* facility() const {
    for (const auto& f : facilities_) {
      if (typeid(*f) == typeid(F)) return static_cast<F*>(f.get());
    }
    return nullptr;
  }

  // The user clicked a notification of the page in `window_label`: that counts as the user's
  // input in the window. Any thread.
  void note_user_activation(std::string_view window_label);
  // Whether the user gave input in `window`, or clicked one of its page's notifications, within
  // kUserActivationLifetime.
  bool user_activated(const platform::Window& window) const;

  // Tray icons live as long as the process; they are found by id.
  void add_tray(std::unique_ptr<platform::TrayIcon> tray);
  platform::TrayIcon* tray(std::string_view id) const;
  void remove_tray(std::string_view id);

  // Where an address goes that the service's page sends outside the program (a new-window
  // request, or the user's click on a link to another site; see NavigationRules): the opener
  // facility sends it to the default browser; without a handler it is dropped. The program never
  // opens a second window.
  using NewWindowHandler =
      std::function<void(App& app, const std::string& window_label, const std::string& url)>;
  void set_new_window_handler(NewWindowHandler handler) {
    new_window_handler_ = std::move(handler);
  }

  // Runs `hook` with the web view's label whenever a new document replaces its page, so that
  // what the old page held is freed. Main thread, during setup.
  void on_page_gone(std::function<void(const std::string& webview_label)> hook) {
    page_gone_hooks_.push_back(std::move(hook));
  }

  // Runs the event loop until exit; answers the exit status (0 after a restart, which has
  // started the next process by then). Main thread, once.
  int run();

 private:
  friend class Builder;
  // Initialises `facility`, then adds its declared commands.
  Status initialize_facility(Facility& facility);
  App(config::AppConfig config, std::string invoke_key);

  void attach_backend(std::unique_ptr<platform::Backend> backend);
  // Starts the next process after a restart; failures are logged.
  void relaunch();
  void on_ready();
  void create_windows();
  platform::WebViewSetup webview_setup() const;
  std::vector<platform::PageScript> page_scripts(bool zoom_hotkeys, double zoom_level) const;
  void deliver(const std::string& webview_label, const std::string& document, std::uint64_t handler,
               const nlohmann::json& payload);
  void forget_page(const std::string& webview_label);

  config::AppConfig config_;
  std::unique_ptr<platform::Backend> backend_;
  bridge::Router router_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::vector<std::unique_ptr<platform::TrayIcon>> trays_;
  WindowEventListener window_listener_;
  SetupStep setup_;
  NewWindowHandler new_window_handler_;
  std::vector<std::function<void(const std::string&)>> page_gone_hooks_;

  StateRegistry state_;

  mutable std::mutex activation_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> activations_;

  PageEvents events_;

  Dispatcher dispatcher_;

  int exit_code_ = 0;
  // The loop ends for a restart: the next process starts once it has. Main thread.
  bool restart_requested_ = false;
  std::atomic<bool> running_{false};
  // What a restart starts: read at start-up, before anything may replace the executable.
  Relauncher relauncher_;
  std::function<void()> page_loaded_;
  ServiceStateListener service_state_;
  platform::ViewTimings view_timings_;
  struct TrayTooltip {
    std::optional<std::string> asked;
    std::optional<std::string> notice;
  };
  std::map<std::string, TrayTooltip, std::less<>> tray_tooltips_;
};

// Creates the application: draws the invoke key, collects facilities and callbacks, and builds.
class Builder {
 public:
  // Draws the per-run invoke key from the system's entropy source.
  static Result<Builder> create();

  Builder& register_facility(std::unique_ptr<Facility> facility);
  // The program's own page commands, called by their bare names.
  Builder& set_commands(AppCommandList commands);
  Builder& set_setup(SetupStep setup);
  Builder& on_window_event(WindowEventListener listener);
  // The waits of the windows' web views (the platform's own unless set).
  Builder& set_view_timings(platform::ViewTimings timings);

  // Initialises every facility in registration order, then opens the platform and adds the
  // shell's own commands. Facilities must not use the platform while they are initialised.
  // Main thread.
  Result<std::unique_ptr<App>> build(config::AppConfig config);

  const std::string& invoke_key() const { return invoke_key_; }

 private:
  std::string invoke_key_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  AppCommandList commands_;
  SetupStep setup_;
  WindowEventListener window_listener_;
  platform::ViewTimings view_timings_;
};

// What the desktop is given of the configuration: a window's options, and the program's name,
// identifier and icon.
platform::WindowOptions window_options(const config::WindowDefinition& definition);
platform::DesktopIdentity desktop_identity(const config::AppConfig& config);

// The directory of the running program's executable, or empty when it cannot be read.
std::string executable_directory();

// Text of a fatal start-up failure, written to standard error before the process ends with
// status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace parvell::shell
