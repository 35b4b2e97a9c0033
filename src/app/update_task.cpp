// The update task: a check a while after the setup step and then again a period after each
// check (see update::Schedule), each with the download and the hand-over of the verified package
// to `install_update` through the PendingUpdate slot.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/pending_update.h"
#include "app/program.h"
#include "app/start_watch.h"
#include "app/test_timings.h"
#include "app/update_road.h"
#include "common/runtime.h"
#include "logging/log.h"
#include "platform/proxy.h"
#include "update/bundle.h"
#include "update/curl_http_client.h"
#include "update/schedule.h"
#include "update/settings.h"
#include "update_build.h"

namespace parvell::app {
namespace {

// A wait for the next check wakes this often to look at the clock again, so that a missed wake
// event costs at most this much delay.
constexpr std::chrono::minutes kLongestNap{10};

using Outcome = update::Schedule::Outcome;

// The version waiting in the PendingUpdate slot, if any.
std::optional<std::string> pending_version(App& app) {
  auto pending = app.try_state<PendingUpdate>();
  if (!pending) return std::nullopt;
  std::lock_guard lock(pending->mutex);
  return pending->version();
}

Outcome run_update_check(App& app) {
  using logging::kAppTarget;
  auto prepared = prepare_updater(app);
  if (!prepared) {
    logging::info(kAppTarget, "updater not available: " + prepared.error());
    return Outcome::Unavailable;
  }
  auto checked = prepared->updater.check();
  if (!checked) {
    logging::info(kAppTarget, "update check failed: " + checked.error());
    return Outcome::Failed;
  }
  if (!checked->has_value()) {
    logging::info(kAppTarget, "up to date");
    return Outcome::Done;
  }
  update::Release release = std::move(**checked);
  const std::string version = release.version;
  if (start_failed_before(app.config().identifier, version)) {
    logging::info(kAppTarget, "update " + version +
                                  " is not offered again: it did not pass its probation when it "
                                  "was installed");
    return Outcome::Done;
  }
  if (probation_pending(app.config().identifier)) {
    logging::info(
        kAppTarget,
        "update " + version + " waits until the version installed last has passed its probation");
    return Outcome::Done;
  }
  logging::info(kAppTarget, "update " + version + " available");
  app.events().emit("update-available", version);

  // The release found by an earlier check is still waiting: it is not fetched again, and the
  // page (perhaps loaded anew since) hears again that it is ready.
  if (pending_version(app) == version) {
    logging::info(kAppTarget, "update " + version + " already downloaded");
    app.events().emit("update-ready", version);
    return Outcome::Done;
  }

  // No progress is reported: the page learns of the download only when it is ready.
  auto bytes = prepared->updater.download(release);
  if (!bytes) {
    logging::warn(kAppTarget, "update download failed: " + bytes.error());
    return Outcome::Failed;
  }

  logging::info(kAppTarget, "update " + version + " downloaded and its signature verified");

  PendingRelease pending;
  pending.version = version;
  pending.bytes = std::move(*bytes);
  App* handle = &app;
  pending.install = [handle, bundle = prepared->bundle](PendingRelease& self) -> Status {
    const auto& r = std::any_cast<const update::Release&>(self.release);
    auto installed = install_release(r, self.bytes, bundle, handle->config().identifier);
    PARVELL_RETURN_IF_ERROR(installed);
    // The new version starts from the bundle path, on probation: the previous one is put back
    // when it does not pass. From this thread the call does not return.
    PARVELL_RETURN_IF_ERROR(
        hold_installed_update(*handle, std::move(*installed), r.version, r.current_version));
    handle->restart();
    return {};
  };
  pending.release = std::move(release);
  // Registered before the page hears of it, so that an install_update sent in answer to
  // "update-ready" finds the slot. A slot registered by an earlier check takes the release
  // found now in place of the one it held.
  auto slot = std::make_shared<PendingUpdate>(std::move(pending));
  if (!app.manage(slot)) {
    auto existing = app.try_state<PendingUpdate>();
    std::lock_guard lock(existing->mutex);
    existing->put(std::move(*slot->take()));
  }
  app.events().emit("update-ready", version);
  offer_update_in_tray(app, version);
  return Outcome::Done;
}

// The running task: sleeps until the schedule says, or until a wake event arrives.
class UpdateTask {
 public:
  explicit UpdateTask(update::Schedule schedule) : schedule_(schedule) {}

  // Any thread.
  void wake(update::Schedule::Wake wake) {
    std::lock_guard lock(mutex_);
    wakes_.push_back(wake);
    changed_.notify_all();
  }

  // On the blocking pool, for the life of the process (or until no check is left).
  void run(App& app) {
    while (true) {
      if (!wait_for_next_check()) return;
      Outcome outcome = run_update_check(app);
      std::lock_guard lock(mutex_);
      schedule_.check_ended(platform::BootClock::now(), outcome);
      // Wake events from before the end of the check have been answered by it.
      wakes_.clear();
    }
  }

 private:
  // Answers false when no check is left in this run.
  bool wait_for_next_check() {
    std::unique_lock lock(mutex_);
    while (true) {
      auto next = schedule_.next_check();
      if (!next) return false;
      auto now = platform::BootClock::now();
      if (now >= *next) return true;
      while (!wakes_.empty()) {
        auto wake = wakes_.front();
        wakes_.pop_front();
        if (schedule_.check_now(now, wake)) return true;
      }
      // The boot clock counts through sleep and the condition variable's wait does not; the
      // wait is therefore capped, and a resume wakes it at once.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now);
      changed_.wait_for(lock, std::min<std::chrono::milliseconds>(left, kLongestNap),
                        [this] { return !wakes_.empty(); });
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<update::Schedule::Wake> wakes_;
  update::Schedule schedule_;
};

// The update requests go through the proxy the desktop names, as the web view's do.
std::optional<std::string> desktop_proxy(const std::string& url) {
  return platform::desktop_proxy_for(url, std::chrono::seconds(5));
}

}  // namespace

update::Platform build_platform() {
  return {"linux", update::build::kArch, "app"};
}

Result<PreparedUpdater> prepare_updater(App& app, update::Updater::Options options) {
  if (auto stall = test_timings().stall_limit) options.stall_limit = *stall;
  auto settings = app.try_state<update::Settings>();
  if (!settings) return make_error("the update facility is not registered");
  auto updater = update::Updater::create(*settings, app.config().package.version, build_platform(),
                                         std::make_shared<update::CurlHttpClient>(&desktop_proxy),
                                         std::move(options));
  PARVELL_RETURN_IF_ERROR(updater);
  auto bundle = update::running_bundle();
  PARVELL_RETURN_IF_ERROR(bundle);
  return PreparedUpdater{std::move(*updater), std::move(*bundle)};
}

Result<update::KeptVersion> install_release(const update::Release& release,
                                            std::span<const std::uint8_t> package,
                                            const std::filesystem::path& bundle,
                                            std::string_view identifier) {
  // One installation at a time: the page's own commands and install_update may ask at once.
  static std::mutex installing;
  std::lock_guard lock(installing);
  if (probation_pending(identifier)) {
    return make_error(
        "the update installed last is still on probation; install this one once "
        "it has run for a while");
  }
  auto environment = update::InstallEnvironment::from_process();
  environment.identifier = std::string(identifier);
  return update::install(package, release, bundle, environment);
}

void start_update_task(App& app, std::chrono::seconds first_check, std::chrono::seconds recheck) {
  App* handle = &app;
  auto task = std::make_shared<UpdateTask>(
      update::Schedule(platform::BootClock::now(), first_check, recheck));
  app.manage(task);
  // A page loaded after the announcement (a reload, another document of the service) hears of
  // the waiting update as soon as it listens.
  app.events().replay_to_new_listeners("update-ready", [handle]() -> std::optional<nlohmann::json> {
    // The slot's lock is held for a whole installation: a page that listens meanwhile is not
    // kept waiting, and hears nothing of a release that is being installed.
    auto pending = handle->try_state<PendingUpdate>();
    if (!pending) return std::nullopt;
    std::unique_lock lock(pending->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (auto version = pending->version()) return nlohmann::json(*version);
    return std::nullopt;
  });
  // The waits sleep on the pool for blocking work; the checks and the downloads then run on the
  // same thread, off the main thread.
  Runtime::global().spawn_blocking([handle, task] { task->run(*handle); });
}

void wake_update_task(App& app, update::Schedule::Wake wake) {
  if (auto task = app.try_state<UpdateTask>()) task->wake(wake);
}

}  // namespace parvell::app
