// The updater facility as the setup step registers it: its settings come from the configuration
// under "updater" and are checked when it is registered. It offers the page its own update
// road: check, download with progress, install, and both in one.
#include <chrono>
#include <memory>
#include <optional>

#include "app/facilities.h"
#include "app/start_watch.h"
#include "app/update_road.h"
#include "bridge/core_args.h"
#include "common/embedded.h"
#include "common/runtime.h"
#include "shell/core_internal.h"
#include "update/settings.h"

PARVELL_DECLARE_EMBEDDED(updater_binding_js)

namespace parvell::app {

using shell::Facility;
using shell::FacilityCommand;
namespace core = shell::core;

namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;

// What a successful check leaves in the resource table.
struct UpdateResource {
  std::shared_ptr<const PreparedUpdater> updater;
  update::Release release;
};

// The verified package bytes of a download.
struct PackageResource {
  std::vector<std::uint8_t> bytes;
};

std::string_view bare(const Invocation& call) {
  return bridge::bare_command_name(call.command);
}

// `headers`: a list of [name, value] pairs of strings.
Result<std::vector<update::Header>> read_headers(const Invocation& call) {
  const Json* value = bridge::find_argument(call.args, "headers");
  std::vector<update::Header> headers;
  if (!value) return headers;
  const auto mismatch = [&](const Json& v, std::string_view expected) {
    return bridge::mismatched_argument(v, bare(call), "headers", expected);
  };
  if (!value->is_array()) return mismatch(*value, "a sequence");
  for (const Json& pair : *value) {
    if (!pair.is_array() || pair.size() != 2) return mismatch(pair, "a tuple of size 2");
    if (!pair[0].is_string()) return mismatch(pair[0], "a string");
    if (!pair[1].is_string()) return mismatch(pair[1], "a string");
    headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return headers;
}

// The request options a page call may give: `headers` and `timeout` (milliseconds).
Result<update::RequestOptions> read_request(const Invocation& call,
                                            update::RequestOptions options = {}) {
  auto headers = read_headers(call);
  PARVELL_RETURN_IF_ERROR(headers);
  auto timeout = bridge::optional_u64(call.args, bare(call), "timeout");
  PARVELL_RETURN_IF_ERROR(timeout);
  for (auto& h : *headers) options.headers.push_back(std::move(h));
  if (*timeout) options.timeout = std::chrono::milliseconds(**timeout);
  return options;
}

bridge::ResourceTable& resources(App& app) {
  return app.try_state<core::CoreState>()->resources;
}

Reply check(App& app, const Invocation& call) {
  auto request = read_request(call);
  PARVELL_RETURN_IF_ERROR(request);
  auto proxy = bridge::optional_string(call.args, bare(call), "proxy");
  PARVELL_RETURN_IF_ERROR(proxy);
  auto target = bridge::optional_string(call.args, bare(call), "target");
  PARVELL_RETURN_IF_ERROR(target);
  update::Updater::Options options;
  options.request = std::move(*request);
  if (*proxy) options.request.proxy = {update::ProxyChoice::Mode::Explicit, **proxy};
  options.target = *target;

  auto prepared = prepare_updater(app, std::move(options));
  PARVELL_RETURN_IF_ERROR(prepared);
  auto shared = std::make_shared<const PreparedUpdater>(std::move(*prepared));
  auto checked = shared->updater.check();
  PARVELL_RETURN_IF_ERROR(checked);
  if (!checked->has_value()) return Json(nullptr);
  // A version that failed its probation is offered by no route until a newer one appears.
  if (start_failed_before(app.config().identifier, (*checked)->version)) return Json(nullptr);
  auto resource = std::make_shared<UpdateResource>(UpdateResource{shared, std::move(**checked)});
  const update::Release& r = resource->release;
  Json answer = {{"currentVersion", r.current_version},
                 {"version", r.version},
                 {"date", r.pub_date ? Json(r.pub_date->to_string()) : Json(nullptr)},
                 {"body", r.notes ? Json(*r.notes) : Json(nullptr)},
                 {"rawJson", r.raw_json}};
  answer["rid"] = resources(app).add(std::move(resource));
  return answer;
}

// Downloads the update of `rid` with progress messages on the page's `onEvent` channel.
Result<std::shared_ptr<UpdateResource>> download_into(App& app, const Invocation& call,
                                                      std::string_view rid_key,
                                                      std::vector<std::uint8_t>& bytes) {
  auto rid = bridge::required_rid(call.args, bare(call), rid_key);
  PARVELL_RETURN_IF_ERROR(rid);
  auto channel = bridge::optional_callback_id(call.args, bare(call), "onEvent");
  PARVELL_RETURN_IF_ERROR(channel);
  auto update = resources(app).get<UpdateResource>(*rid);
  PARVELL_RETURN_IF_ERROR(update);
  auto request = read_request(call, (*update)->release.request);
  PARVELL_RETURN_IF_ERROR(request);

  update::DownloadProgress progress;
  if (*channel && call.send_to_page) {
    const auto send = call.send_to_page;
    const std::uint64_t id = **channel;
    progress.started = [send, id](std::optional<std::uint64_t> length) {
      send(id, {{"event", "Started"},
                {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    };
    progress.chunk = [send, id](std::size_t length) {
      send(id, {{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
    };
    progress.finished = [send, id] { send(id, {{"event", "Finished"}}); };
  }
  auto downloaded = (*update)->updater->updater.download((*update)->release, progress, &*request);
  PARVELL_RETURN_IF_ERROR(downloaded);
  bytes = std::move(*downloaded);
  return *update;
}

// `restartAfterInstall` is read; the new version runs after the page asks for a restart.
Status read_restart_flag(const Invocation& call) {
  auto restart = bridge::optional_bool(call.args, bare(call), "restartAfterInstall");
  PARVELL_RETURN_IF_ERROR(restart);
  return {};
}

Reply download(App& app, const Invocation& call) {
  std::vector<std::uint8_t> bytes;
  auto update = download_into(app, call, "rid", bytes);
  PARVELL_RETURN_IF_ERROR(update);
  return Json(
      resources(app).add(std::make_shared<PackageResource>(PackageResource{std::move(bytes)})));
}

Reply install(App& app, const Invocation& call) {
  auto update_rid = bridge::required_rid(call.args, bare(call), "updateRid");
  PARVELL_RETURN_IF_ERROR(update_rid);
  auto bytes_rid = bridge::required_rid(call.args, bare(call), "bytesRid");
  PARVELL_RETURN_IF_ERROR(bytes_rid);
  if (Status flag = read_restart_flag(call); !flag) return Error{flag.error()};
  auto update = resources(app).get<UpdateResource>(*update_rid);
  PARVELL_RETURN_IF_ERROR(update);
  auto package = resources(app).get<PackageResource>(*bytes_rid);
  PARVELL_RETURN_IF_ERROR(package);
  // The old code keeps running here; the previous version stays until the new one, started by a
  // restart or the next start, has passed its probation.
  auto installed = install_release((*update)->release, (*package)->bytes,
                                   (*update)->updater->bundle, app.config().identifier);
  PARVELL_RETURN_IF_ERROR(installed);
  PARVELL_RETURN_IF_ERROR(hold_installed_update(
      app, std::move(*installed), (*update)->release.version, (*update)->release.current_version));
  return Json(nullptr);
}

Reply download_and_install(App& app, const Invocation& call) {
  if (Status flag = read_restart_flag(call); !flag) return Error{flag.error()};
  std::vector<std::uint8_t> bytes;
  auto update = download_into(app, call, "rid", bytes);
  PARVELL_RETURN_IF_ERROR(update);
  auto installed = install_release((*update)->release, bytes, (*update)->updater->bundle,
                                   app.config().identifier);
  PARVELL_RETURN_IF_ERROR(installed);
  PARVELL_RETURN_IF_ERROR(hold_installed_update(
      app, std::move(*installed), (*update)->release.version, (*update)->release.current_version));
  return Json(nullptr);
}

// The commands block on the network and the disk: they run on the pool for blocking work and
// answer from there, so several may run at once and the window never waits.
FacilityCommand blocking(std::string_view name, Reply (*command)(App&, const Invocation&)) {
  return {std::string(name), [command](App& a, const Invocation& call, bridge::Responder respond) {
            App* handle = &a;
            Runtime::global().spawn_blocking([handle, command, call, respond = std::move(respond)] {
              respond(command(*handle, call));
            });
          }};
}

class UpdaterFacility final : public Facility {
 public:
  UpdaterFacility()
      : Facility({"updater",
                  "updater",
                  std::string(embedded::updater_binding_js_text()),
                  {
                      blocking("check", &check),
                      blocking("download", &download),
                      blocking("install", &install),
                      blocking("download_and_install", &download_and_install),
                  }}) {}

  // The settings, from the configuration's "updater" entry, are what the commands use.
  Status initialize(App& app) override {
    const auto& plugins = app.config().plugins;
    auto entry = plugins.find("updater");
    nlohmann::json value = entry == plugins.end() ? nlohmann::json::object() : *entry;
    auto settings = update::Settings::from_json(value);
    PARVELL_RETURN_IF_ERROR(settings);
    app.manage(std::make_shared<update::Settings>(std::move(*settings)));
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_updater_facility() {
  return std::make_unique<UpdaterFacility>();
}

}  // namespace parvell::app
