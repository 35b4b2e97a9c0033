// Binds the platform layer to GTK 3's main loop and WebKitGTK's web context.
#include "platform/gtk/backend_gtk.h"

#include "common/language_tags.h"
#include "logging/log.h"
#include "platform/gtk/app_icons.h"
#include "platform/gtk/open_uri.h"
#include "platform/gtk/page_doors_gtk.h"
#include "platform/gtk/session_bus.h"
#include "platform/linux/web_sandbox.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace parvell::platform::gtk {
namespace {

// The size of the disk that holds `directory`, or 0 when it cannot be read.
double disk_size(const std::string& directory) {
  struct statvfs disk {};
  if (::statvfs(directory.c_str(), &disk) != 0) return 0;
  return static_cast<double>(disk.f_blocks) * static_cast<double>(disk.f_frsize);
}

// The engine's ratio of the disk's size for `bytes`, the whole disk at most; -1, the engine's own
// bound, for none.
double storage_ratio(double bytes, double disk) {
  if (bytes <= 0) return -1;
  return std::clamp(bytes / disk, 0.0, 1.0);
}

}  // namespace

namespace {

// GTK 3's accessible application answers its name with the program name, which is the
// identifier here (see create_backend); screen readers are to announce the product. GTK's
// accessible ignores a name set on it, so its class (which has this one instance) answers the
// product's name. The application name is not set for it: GDK would title its hidden
// client-leader window with it, and window lists would show two windows named after the program.
void name_accessible_application(const std::string& display_name) {
  AtkObject* application = atk_get_root();
  if (application == nullptr) return;
  static const std::string name = display_name;
  atk_object_set_name(application, name.c_str());
  if (g_strcmp0(atk_object_get_name(application), name.c_str()) == 0) return;
  ATK_OBJECT_GET_CLASS(application)->get_name = [](AtkObject*) -> const gchar* {
    return name.c_str();
  };
}

}  // namespace

Result<std::unique_ptr<Backend>> create_backend(DesktopIdentity identity) {
  // The desktop entry is named after the application identifier and gives it as its
  // StartupWMClass, so docks and task switchers match the window to the entry's name and icon
  // only when the window carries the identifier too: GDK makes the program name the Wayland app
  // id and the first part of the X11 WM_CLASS, and the program class its second part (which
  // GTK's start-up sets to the capitalized program name, so it is set again afterwards). The
  // executable's own name would match no desktop entry.
  g_set_prgname(identity.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("cannot open the display: is DISPLAY or WAYLAND_DISPLAY set?");
  }
  gdk_set_program_class(identity.identifier.c_str());
  // Dialogs and every other window of the program carry the application's icon too.
  if (GList* icons = app_icon_list(identity.icons)) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
  // The name that assistive technologies announce (AT-SPI's application name).
  name_accessible_application(identity.display_name);
  // The session connection is opened at once and kept, so that it is this program's, with its
  // closing survived, before any library takes GDBus's shared connection on its own.
  SessionBus::shared().connect();
  return std::unique_ptr<Backend>(new BackendGtk(std::move(identity)));
}

BackendGtk::BackendGtk(DesktopIdentity identity)
    : identity_(std::move(identity)), main_thread_(std::this_thread::get_id()) {}

BackendGtk::~BackendGtk() {
  windows_.clear();
  if (context_) g_object_unref(context_);
}

void BackendGtk::dispatch(std::function<void()> fn) {
  // One idle source drains a FIFO queue, so requests from any number of threads run in the
  // order in which they were queued.
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      schedule = true;
    }
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &BackendGtk::drain_queue, this, nullptr);
}

gboolean BackendGtk::drain_queue(gpointer self_ptr) {
  auto* self = static_cast<BackendGtk*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex_);
    batch.swap(self->queue_);
    self->drain_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

void BackendGtk::run(std::function<void()> ready) {
  running_ = true;
  if (ready) dispatch(std::move(ready));
  gtk_main();
  running_ = false;
}

void BackendGtk::quit() {
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void BackendGtk::register_local_pages(LocalPageResolver resolver) {
  local_pages_ = std::move(resolver);
}

std::string BackendGtk::local_page_url(std::string_view path) const {
  std::string url = std::string(kLocalScheme) + "://localhost";
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

void BackendGtk::serve_local_page(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<BackendGtk*>(self_ptr);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<LocalPage> page;
  if (self->local_pages_) page = self->local_pages_(path);
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no local page %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   page->mime_type.c_str());
  g_object_unref(stream);
}

WebKitWebContext* BackendGtk::context_for(const WebViewSetup& setup) {
  if (context_) return context_;
  std::error_code ignored;
  if (!setup.data_directory.empty())
    std::filesystem::create_directories(setup.data_directory, ignored);
  const double disk = setup.data_directory.empty() ? 0 : disk_size(setup.data_directory);
  WebKitWebsiteDataManager* data_manager =
      disk > 0
          ? webkit_website_data_manager_new(
                "base-data-directory", setup.data_directory.c_str(), "base-cache-directory",
                setup.cache_directory.empty() ? nullptr : setup.cache_directory.c_str(),
                "origin-storage-ratio", storage_ratio(setup.origin_storage_bytes, disk),
                "total-storage-ratio", storage_ratio(setup.total_storage_bytes, disk), nullptr)
          : webkit_website_data_manager_new(
                "base-data-directory",
                setup.data_directory.empty() ? nullptr : setup.data_directory.c_str(),
                "base-cache-directory",
                setup.cache_directory.empty() ? nullptr : setup.cache_directory.c_str(), nullptr);
  if (disk <= 0 && !setup.data_directory.empty()) {
    logging::warn(logging::kAppTarget, "the size of the disk of " + setup.data_directory +
                                           " cannot be read; the pages' storage has the "
                                           "engine's own bounds");
  }
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  // Cookies survive restarts; the rest of the website data lives under the data directory.
  if (!setup.data_directory.empty()) {
    std::string cookies = (std::filesystem::path(setup.data_directory) / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // The web processes run in the engine's sandbox: a private root that holds only what they
  // need, and a seccomp filter. Where it cannot start, the pages still load, and the log says
  // that their content runs with the user's full rights.
  if (Status sandbox = web_sandbox_available()) {
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    sandboxed_ = true;
  } else {
    logging::warn(logging::kAppTarget,
                  "the web content runs without its sandbox: " + sandbox.error());
  }
  // The pages (navigator.languages) and the servers (Accept-Language) get the user's languages
  // as language tags; left to itself, the engine would hand them the locale's name, which for
  // the C locale of many minimal systems is "C", no language at all.
  std::vector<std::string> languages = preferred_languages(&std::getenv);
  std::vector<const char*> language_list;
  for (const auto& tag : languages) language_list.push_back(tag.c_str());
  language_list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context_, language_list.data());
  // Every download passes the window's rules before anything is written.
  g_signal_connect(context_, "download-started", G_CALLBACK(&PageDoors::on_download_started),
                   nullptr);
  webkit_web_context_register_uri_scheme(context_, kLocalScheme, &BackendGtk::serve_local_page,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
  return context_;
}

Result<std::shared_ptr<Window>> BackendGtk::create_window(const WindowOptions& options,
                                                          WebViewSetup setup,
                                                          WindowListener listener) {
  if (windows_.count(options.label)) {
    return make_error("a window with label `" + options.label + "` already exists");
  }
  WebKitWebContext* context = context_for(setup);
  auto window = WindowGtk::create(*this, options, context, std::move(setup), std::move(listener));
  PARVELL_RETURN_IF_ERROR(window);
  windows_.emplace(options.label, *window);
  return std::shared_ptr<Window>(*window);
}

std::shared_ptr<Window> BackendGtk::window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Window>> BackendGtk::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

void BackendGtk::forget_window(const std::string& label) {
  windows_.erase(label);
}

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model ? model : "";
  m.scale_factor = scale;
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {static_cast<std::uint32_t>(geometry.width * scale),
            static_cast<std::uint32_t>(geometry.height * scale)};
  return m;
}

std::vector<Monitor> BackendGtk::available_monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<Monitor> BackendGtk::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  return to_monitor(monitor);
}

std::optional<PhysicalPosition> BackendGtk::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PhysicalPosition{x, y};
}

Backend::RuntimeFacts BackendGtk::runtime_facts() const {
  RuntimeFacts facts;
  facts.window_system = display_server_name();
  facts.web_engine = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + "." +
                     std::to_string(webkit_get_micro_version());
  facts.web_content_sandboxed = sandboxed_;
  return facts;
}

Status BackendGtk::open_uri(const std::string& uri) {
  return open_uri_with_default_handler(uri);
}

}  // namespace parvell::platform::gtk

namespace parvell::platform {
Result<std::unique_ptr<Backend>> create_backend(DesktopIdentity identity) {
  return gtk::create_backend(std::move(identity));
}
}  // namespace parvell::platform
