#include "shell/navigation_rules.h"

#include "config/url_pattern.h"
#include "integrations/links.h"
#include "logging/log.h"

namespace parvell::shell {
namespace {

bool is_web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// The origin of an address for a log record ("https://host", or the scheme of an opaque one).
std::string origin_of(std::string_view url) {
  if (url.empty()) return "(none)";
  // A blob: address carries the origin that made it.
  if (url.starts_with("blob:")) url.remove_prefix(5);
  auto parsed = config::parse_url(url);
  if (parsed && !parsed->origin().empty()) return parsed->origin();
  if (parsed) return parsed->scheme + ":";
  return integrations::printable_url(url, 64);
}

}  // namespace

bool NavigationRules::from_service_gesture(const platform::PageRequest& request) const {
  if (!request.user_gesture || !is_service(request.page_url)) return false;
  // A frame of another origin inside the service's page has user gestures too. The referrer
  // that the engine itself sets on the request tells which document the navigation started in;
  // a request without one is not taken for the service's. A blob: address carries the origin of
  // the document that made it, which no frame of another origin can borrow; the engine sends no
  // referrer for it.
  std::string_view url = request.url;
  if (url.starts_with("blob:")) return is_service(url.substr(5));
  return !request.referrer.empty() && is_service(request.referrer);
}

platform::RequestAnswer NavigationRules::decide(const platform::PageRequest& request) {
  using Answer = platform::RequestAnswer;
  const bool from_user = !request.url.empty() && from_service_gesture(request);
  if (request.kind == platform::PageRequest::Kind::NewWindow) {
    // Never a window of the program's: a view of its own would be a second page with the
    // bridge. The service's page, from the user's click, may hand a web address to the browser,
    // as its link script does.
    return from_user && is_web_address(request.url) ? Answer::OpenOutside : Answer::Drop;
  }
  // The user's click on a plain link of the service's page to an address outside the service's
  // own goes to the default browser, as a link that asks for a new window does: the window stays
  // the service's. Navigations the user did not click (a script, a redirect, a form, as a
  // sign-in takes) go ahead, and the window names their host.
  if (from_user && request.link_click && is_web_address(request.url) && !is_service(request.url)) {
    return Answer::OpenOutside;
  }
  if (from_user) gesture_ = Gesture{request.url, now_()};
  return Answer::Go;
}

bool NavigationRules::allow_download(const platform::DownloadRequest& download) {
  const bool asked = !download.url.empty() && gesture_ && gesture_->url == download.url &&
                     now_() - gesture_->at < kDownloadGestureLifetime;
  // A click allows one download.
  if (asked) gesture_.reset();
  if (asked && is_service(download.page_url)) return true;
  logging::info(logging::kAppTarget,
                "download refused (not asked for by the user on the service's page): " +
                    origin_of(download.url) + " from the page of " + origin_of(download.page_url));
  return false;
}

bool NavigationRules::accepts_credentials(std::string_view origin) const {
  return !origin.empty() && is_service(std::string(origin) + "/");
}

}  // namespace parvell::shell
