// The opener facility: URLs and files handed to the desktop's default applications or a named
// program, within the opener's scope, and the page's link script.
#include "integrations/page/opener_binding.h"

#include <map>
#include <mutex>

#include "bridge/core_args.h"
#include "common/embedded.h"
#include "integrations/links.h"
#include "integrations/opener.h"
#include "logging/log.h"
#include "platform/desktop_open.h"

PARVELL_DECLARE_EMBEDDED(opener_binding_js)

namespace parvell::integrations::page {
namespace {

using shell::App;
using shell::Facility;

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;
using bridge::Responder;
using integrations::OpenTarget;

// Longer addresses than this are refused rather than handed to another program.
constexpr std::size_t kMaxTargetBytes = 32 * 1024;
constexpr std::size_t kMaxRevealItems = 256;

// Handlers a page may start: a few at once, then one every half second. The rest are refused
// with an error, so a page cannot flood the desktop with browser windows or mail composers.
constexpr int kLaunchBurst = 3;
constexpr auto kLaunchInterval = std::chrono::milliseconds(500);

// One launch budget per window, shared by its page's open_url calls and its new-window requests.
class LaunchBudgets {
 public:
  bool try_take(const std::string& window_label) {
    std::lock_guard lock(mutex_);
    auto it = limiters_.try_emplace(window_label, kLaunchBurst, kLaunchInterval).first;
    return it->second.try_take(integrations::LaunchLimiter::Clock::now());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, integrations::LaunchLimiter> limiters_;
};

const config::ScopeValues* opener_scope(const App& app) {
  return app.config().access ? app.config().access->facility_scope("opener") : nullptr;
}

// Checks the scope, then starts the default handler or the named program.
Reply open(App& app, OpenTarget target, const std::string& value,
           const std::optional<std::string>& program) {
  if (value.size() > kMaxTargetBytes) {
    return make_error(
        integrations::not_allowed_text(target, value.substr(0, 256) + "...", program));
  }
  Status allowed = integrations::check_open_scope(opener_scope(app), target, value, program);
  PARVELL_RETURN_IF_ERROR(allowed);
  Status started;
  if (program) {
    auto executable = platform::find_program(*program);
    if (!executable) return make_error(integrations::unknown_program_text(*program));
    started = platform::open_with_program(*executable, value);
  } else {
    started = platform::open_with_default(value);
  }
  PARVELL_RETURN_IF_ERROR(started);
  return Json(nullptr);
}

// An address from the page: written anew before the scope and the handler see it, and within
// the window's launch budget.
Reply open_page_url(App& app, LaunchBudgets& budgets, const std::string& window_label,
                    const std::string& url, const std::optional<std::string>& program) {
  auto rewritten = integrations::rewrite_open_url(url);
  if (!rewritten) {
    return make_error(
        integrations::not_allowed_text(OpenTarget::Url, integrations::printable_url(url), program) +
        ": " + rewritten.error());
  }
  // The scope is asked first, so that a refused address never spends the budget.
  Status allowed =
      integrations::check_open_scope(opener_scope(app), OpenTarget::Url, *rewritten, program);
  PARVELL_RETURN_IF_ERROR(allowed);
  if (!budgets.try_take(window_label)) {
    return make_error("Too many addresses opened at once; " + integrations::printable_url(url) +
                      " was not opened");
  }
  return open(app, OpenTarget::Url, *rewritten, program);
}

Reply open_url(App& app, LaunchBudgets& budgets, const Invocation& call) {
  auto url = bridge::required_string(call.args, "open_url", "url");
  PARVELL_RETURN_IF_ERROR(url);
  auto with = bridge::optional_string(call.args, "open_url", "with");
  PARVELL_RETURN_IF_ERROR(with);
  return open_page_url(app, budgets, call.window_label, *url, *with);
}

Reply open_path(App& app, const Invocation& call) {
  auto path = bridge::required_string(call.args, "open_path", "path");
  PARVELL_RETURN_IF_ERROR(path);
  auto with = bridge::optional_string(call.args, "open_path", "with");
  PARVELL_RETURN_IF_ERROR(with);
  return open(app, OpenTarget::Path, *path, *with);
}

void reveal_item_in_dir(App& app, const Invocation& call, Responder respond) {
  auto paths = bridge::required_string_list(call.args, "reveal_item_in_dir", "paths");
  if (!paths) return respond(Error{paths.error()});
  if (paths->size() > kMaxRevealItems) {
    return respond(
        make_error(bridge::invalid_args("paths", "reveal_item_in_dir", "too many paths")));
  }
  for (const auto& path : *paths) {
    Status allowed =
        integrations::check_open_scope(opener_scope(app), OpenTarget::Path, path, std::nullopt);
    if (!allowed) return respond(Error{allowed.error()});
    auto parent = integrations::parent_folder(path);
    if (!parent) return respond(Error{parent.error()});
  }
  platform::reveal_items(*paths, [respond](Status shown) {
    if (!shown) return respond(Error{shown.error()});
    respond(Json(nullptr));
  });
}

class OpenerFacility final : public Facility {
 public:
  OpenerFacility() : OpenerFacility(std::make_shared<LaunchBudgets>()) {}

  Status initialize(App& app) override {
    // A new-window request of the service's page is a link for the browser, as the link
    // script makes of one.
    app.set_new_window_handler(
        [budgets = budgets_](App& a, const std::string& window_label, const std::string& url) {
          Reply opened = open_page_url(a, *budgets, window_label, url, std::nullopt);
          if (!opened) {
            logging::info(logging::kAppTarget, "new window not opened: " + opened.error());
          }
        });
    return {};
  }

 private:
  explicit OpenerFacility(std::shared_ptr<LaunchBudgets> budgets)
      : Facility({"opener",
                  "opener",
                  std::string(embedded::opener_binding_js_text()),
                  {
                      {"open_url",
                       [budgets](App& a, const Invocation& call, Responder respond) {
                         respond(open_url(a, *budgets, call));
                       }},
                      {"open_path", [](App& a, const Invocation& call,
                                       Responder respond) { respond(open_path(a, call)); }},
                      {"reveal_item_in_dir", &reveal_item_in_dir},
                  }}),
        budgets_(std::move(budgets)) {}

  std::shared_ptr<LaunchBudgets> budgets_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_opener_facility() {
  return std::make_unique<OpenerFacility>();
}

}  // namespace parvell::integrations::page
