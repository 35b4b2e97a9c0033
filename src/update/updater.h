// The update protocol: ask the configured endpoints for the release manifest, decide whether
// it names a newer release, and download and verify that release's package. It works through
// an HttpClient and makes no other platform call.
//
// Threads: check() and download() block on the network; call them from a background thread
// (the runtime's pool for blocking work), never from the main thread. An Updater holds only
// read-only state, so several calls may run at the same time on different threads. The
// progress callbacks run on the thread that called download().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rfc3339.h"
#include "common/semver.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/settings.h"

namespace parvell::update {

// The updater's own log target.
inline constexpr std::string_view kLogTarget = "parvell_desktop::updater";

// Which build this is, as the endpoint URL and the manifest's platform keys name it.
struct Platform {
  std::string target;       // "linux", "darwin"
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // "app"

  // The platform keys in the order they are tried: "<target>-<arch>-<bundle type>", then
  // "<target>-<arch>".
  std::vector<std::string> keys() const;
};

// Options that travel with every request of a check and its download.
struct RequestOptions {
  std::vector<Header> headers;  // extra headers; an "Accept" here replaces the default one
  std::optional<std::chrono::milliseconds> timeout;  // none: no limit
  ProxyChoice proxy;
};

// What a successful check yields: everything that the download and the installation need.
struct Release {
  std::string version;          // the manifest's version, printed again ("v1.4.0" -> "1.4.0")
  std::string current_version;  // the running version, printed
  std::optional<std::string> notes;
  std::optional<Rfc3339> pub_date;
  std::string target;  // the platform key whose entry was chosen (the first key tried for
                       // a single-platform manifest)
  Url download_url;
  std::string signature;
  RequestOptions request;   // as used for the check
  Settings settings;        // a copy: public key and flags
  nlohmann::json raw_json;  // the manifest exactly as the endpoint sent it
};

// Notifications of a download, for a progress display. Any member may be left empty.
struct DownloadProgress {
  // The response has arrived; `content_length` is its Content-Length when given and valid.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // A piece of `length` bytes has been received.
  std::function<void(std::size_t length)> chunk;
  // The last piece has been received; verification follows.
  std::function<void()> finished;
};

// Texts of the protocol's own failures.
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";

// The largest manifest read; a longer answer fails the check with kManifestTooLarge.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::string_view kManifestTooLarge = "the update response is larger than 1 MiB";

// The largest package this build accepts (the build setting PARVELL_UPDATE_MAX_PACKAGE_BYTES).
std::uint64_t default_max_package_bytes();
// "the update package is larger than the largest accepted size of N bytes"
Error package_too_large(std::uint64_t max_bytes);

// The user-agent header value sent with every request.
std::string user_agent();

// "<endpoint text>" with the placeholders filled in: the percent-encoded forms first, then the
// plain ones. The current version is percent-encoded (controls, "+" and non-ASCII bytes).
std::string fill_url_template(std::string_view endpoint, const SemVer& current_version,
                              std::string_view target, const Platform& platform);

// Parses a Content-Length value: an unsigned decimal number within 64 bits, else nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

class Updater {
 public:
  struct Options {
    RequestOptions request;
    // Replaces the target in the URL template and makes this key the only one tried.
    std::optional<std::string> target;
    // A package announced or found to be larger fails the download.
    std::uint64_t max_package_bytes = default_max_package_bytes();
    // How long a transfer may receive nothing before it fails; none: the request's own.
    std::optional<std::chrono::seconds> stall_limit;
  };

  // Fails with "Updater does not have any endpoints set." when there are none.
  static Result<Updater> create(Settings settings, SemVer current_version, Platform platform,
                                std::shared_ptr<HttpClient> http, Options options);
  static Result<Updater> create(Settings settings, SemVer current_version, Platform platform,
                                std::shared_ptr<HttpClient> http) {
    return create(std::move(settings), std::move(current_version), std::move(platform),
                  std::move(http), Options{});
  }

  // Asks the endpoints in order. Answers no value when the release is not newer than the
  // running version (or the endpoint said 204), a release handle when it is, or the failure.
  Result<std::optional<Release>> check() const;

  // Downloads the release's package into memory, reports progress, and verifies the bytes
  // against the release's signature and key. The bytes are returned only when they verify.
  // `request` replaces the release's own options for this download when given.
  Result<std::vector<std::uint8_t>> download(const Release& release,
                                             const DownloadProgress& progress = {},
                                             const RequestOptions* request = nullptr) const;

  const Settings& settings() const { return settings_; }

 private:
  Updater() = default;
  HttpRequest make_request(std::string url, const RequestOptions& options,
                           std::string_view accept) const;

  Settings settings_;
  SemVer current_;
  Platform platform_;
  std::shared_ptr<HttpClient> http_;
  Options options_;
};

}  // namespace parvell::update
