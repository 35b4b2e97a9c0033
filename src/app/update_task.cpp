// The update task: one check per run, 15 seconds after the setup step, with the download and
// the hand-over of the verified package to `install_update` through the PendingUpdate slot.
#include <chrono>
#include <memory>
#include <mutex>

#include "app/pending_update.h"
#include "app/start_watch.h"
#include "app/update_road.h"
#include "common/runtime.h"
#include "logging/log.h"
#include "update/bundle.h"
#include "update/curl_http_client.h"
#include "update/settings.h"
#include "update_build.h"

namespace parvell::app {
namespace {

constexpr std::chrono::milliseconds kFirstCheckDelay{15000};

void run_update_task(App& app) {
  using logging::kAppTarget;
  auto prepared = prepare_updater(app);
  if (!prepared) {
    logging::info(kAppTarget, "updater not available: " + prepared.error());
    return;
  }
  auto checked = prepared->updater.check();
  if (!checked) {
    logging::info(kAppTarget, "update check failed: " + checked.error());
    return;
  }
  if (!checked->has_value()) {
    logging::info(kAppTarget, "up to date");
    return;
  }
  update::Release release = std::move(**checked);
  const std::string version = release.version;
  if (start_failed_before(app.config().identifier, version)) {
    logging::info(kAppTarget, "update " + version +
                                  " is not offered again: it did not start when it was installed");
    return;
  }
  logging::info(kAppTarget, "update " + version + " available");
  app.emit("update-available", version);

  // No progress is reported: the page learns of the download only when it is ready.
  auto bytes = prepared->updater.download(release);
  if (!bytes) {
    logging::warn(kAppTarget, "update download failed: " + bytes.error());
    return;
  }

  PendingRelease pending;
  pending.version = version;
  pending.bytes = std::move(*bytes);
  App* handle = &app;
  pending.install = [handle, bundle = prepared->bundle](PendingRelease& self) -> Status {
    const auto& r = std::any_cast<const update::Release&>(self.release);
    auto installed = install_release(r, self.bytes, bundle, handle->config().identifier);
    if (!installed) return Error{installed.error()};
    // The new version starts from the bundle path, watched: the previous one is put back when it
    // does not start. From this thread the call does not return.
    auto kept = std::make_shared<update::KeptVersion>(std::move(*installed));
    handle->set_relauncher([handle, kept, version = r.version,
                            previous = r.current_version](const App::NextProcess& next) {
      relaunch_with_start_watch(*handle, next, std::move(*kept), version, previous);
    });
    handle->restart();
    return {};
  };
  pending.release = std::move(release);
  // Registered before the page hears of it, so that an install_update sent in answer to
  // "update-ready" finds the slot.
  app.manage(std::make_shared<PendingUpdate>(std::move(pending)));
  app.emit("update-ready", version);
}

}  // namespace

update::Platform build_platform() {
  return {"linux", update::build::kArch, "app"};
}

Result<PreparedUpdater> prepare_updater(App& app, update::Updater::Options options) {
  auto settings = app.try_state<update::Settings>();
  if (!settings) return make_error("the update facility is not registered");
  auto updater =
      update::Updater::create(*settings, app.config().package.version, build_platform(),
                              std::make_shared<update::CurlHttpClient>(), std::move(options));
  if (!updater) return Error{updater.error()};
  auto bundle = update::running_bundle();
  if (!bundle) return Error{bundle.error()};
  return PreparedUpdater{std::move(*updater), std::move(*bundle)};
}

Result<update::KeptVersion> install_release(const update::Release& release,
                                            std::span<const std::uint8_t> package,
                                            const std::filesystem::path& bundle,
                                            std::string_view identifier) {
  // One installation at a time: the page's own commands and install_update may ask at once.
  static std::mutex installing;
  std::lock_guard lock(installing);
  auto environment = update::InstallEnvironment::from_process();
  environment.identifier = std::string(identifier);
  return update::install(package, release, bundle, environment);
}

void start_update_task(App& app) {
  App* handle = &app;
  // The wait sleeps on the pool for blocking work; the check and the download then run on the
  // same thread, off the main thread.
  Runtime::global().spawn_after(kFirstCheckDelay, [handle] { run_update_task(*handle); });
}

}  // namespace parvell::app
