// Where the pages of one web view may go: which of their requests (a navigation, a new window)
// go ahead, go to the default browser or are dropped; which downloads the user asked for; and
// which servers may ask the user for credentials. Only the service's top-level page may start a
// download (from the user's click, into a place the user chooses) or send an address on to the
// browser; every other page gets neither.
//
// Thread rule: main thread (the web view asks as it decides).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web_view.h"

namespace parvell::shell {

// How long after the user's click the download it asked for may start: the server may take a
// while to answer, but a later download of the same address is no longer the user's doing.
inline constexpr std::chrono::seconds kDownloadGestureLifetime{30};

class NavigationRules {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether a page at an address is the service's own.
  using IsServicePage = std::function<bool(std::string_view url)>;

  explicit NavigationRules(IsServicePage is_service_page,
                           std::function<Clock::time_point()> now = &Clock::now)
      : is_service_page_(std::move(is_service_page)), now_(std::move(now)) {}

  // A navigation goes ahead, except the user's click on a plain link of the service's page to a
  // web address outside the service, which goes to the browser; a navigation that the user
  // started there is noted for the download that may follow. A new window is never opened: the
  // service's page, from the user's input, may send a web address to the browser, and every
  // other request is dropped.
  platform::RequestAnswer decide(const platform::PageRequest& request);
  // Whether a download is the one the user asked for on the service's page: the address of the
  // user's last navigation there, within kDownloadGestureLifetime. A click allows one download.
  // A refusal is logged.
  bool allow_download(const platform::DownloadRequest& download);
  // Whether the server at `origin` ("https://host[:port]") may ask the user for credentials:
  // only the service's hosts may.
  bool accepts_credentials(std::string_view origin) const;

 private:
  bool is_service(std::string_view url) const { return is_service_page_ && is_service_page_(url); }
  // Whether the request comes from the user's own input on the service's top-level page, in a
  // document of the service (not a frame of another origin inside it).
  bool from_service_gesture(const platform::PageRequest& request) const;

  IsServicePage is_service_page_;
  std::function<Clock::time_point()> now_;
  // The last navigation that the user started on the service's page.
  struct Gesture {
    std::string url;
    Clock::time_point at;
  };
  std::optional<Gesture> gesture_;
};

}  // namespace parvell::shell
