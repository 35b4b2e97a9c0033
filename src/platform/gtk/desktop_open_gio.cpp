// Opening URLs and files through GIO's default-handler launch, plain process spawns, and the
// file manager's org.freedesktop.FileManager1 interface on the session bus.
#include <gio/gio.h>

#include "platform/desktop_open.h"
#include "platform/gtk/open_uri.h"
#include "platform/gtk/session_bus.h"

namespace parvell::platform {
namespace {

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A file URI for an absolute path, or the text itself when it is not one.
Result<std::string> as_uri(const std::string& uri_or_path) {
  if (uri_or_path.empty() || uri_or_path.front() != '/') return uri_or_path;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(uri_or_path.c_str(), nullptr, &error);
  if (uri == nullptr) return make_error(take_error(error));
  std::string out = uri;
  g_free(uri);
  return out;
}

struct RevealCall {
  std::string fallback_folder;
  std::function<void(Status)> done;
};

}  // namespace

Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return make_error("no program");
  gchar* found = g_find_program_in_path(name.c_str());
  if (found == nullptr) return make_error("no program " + name);
  std::string out = found;
  g_free(found);
  return out;
}

Status open_with_default(const std::string& uri_or_path) {
  auto uri = as_uri(uri_or_path);
  PARVELL_RETURN_IF_ERROR(uri);
  return open_uri_with_default_handler(*uri);
}

Status open_with_program(const std::string& program, const std::string& argument) {
  // An argument that starts with "-" would be read as an option of the program.
  if (!argument.empty() && argument.front() == '-') {
    return make_error("cannot hand " + argument + " to a program");
  }
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(argument.c_str()),
                   nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the program is reaped for us; nothing waits for it.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr,
                     &error)) {
    return make_error("cannot start " + program + ": " + take_error(error));
  }
  return {};
}

void reveal_items(const std::vector<std::string>& paths, std::function<void(Status)> done) {
  if (paths.empty()) {
    done({});
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    auto uri = as_uri(path);
    if (!uri) {
      g_variant_builder_clear(&uris);
      done(Error{uri.error()});
      return;
    }
    g_variant_builder_add(&uris, "s", uri->c_str());
  }
  gchar* folder = g_path_get_dirname(paths.front().c_str());
  auto* call = new RevealCall{folder, std::move(done)};
  g_free(folder);
  // The program's own session connection; while the bus is away the folder is opened instead.
  GDBusConnection* bus = gtk::SessionBus::shared().connection();
  if (bus == nullptr) {
    g_variant_builder_clear(&uris);
    call->done(open_with_default(call->fallback_folder));
    delete call;
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<RevealCall*>(data);
        GError* failure = nullptr;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        if (reply != nullptr) {
          g_variant_unref(reply);
          pending->done({});
        } else {
          // No file manager on the bus that can select items: the folder is the next best.
          (void)take_error(failure);
          pending->done(open_with_default(pending->fallback_folder));
        }
        delete pending;
      },
      call);
}

}  // namespace parvell::platform
