#include "update/updater.h"

#include <algorithm>

#include "platform/memory.h"

#include "build_config.h"
#include "logging/log.h"
#include "update/signature.h"
#include "update_build.h"

namespace parvell::update {

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty pattern matches at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Percent-encodes control characters, bytes from 0x7F up and '+', which many servers read as a
// space in a query. "1.2.0+5" becomes "1.2.0%2B5". Other characters pass through unchanged.
std::string encode_version(const std::string& version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    // Without the unsigned type, a byte above 0x7F could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || ch == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// Collects a small answer (the manifest) whole, up to kMaxManifestBytes.
class StringReader final : public HttpBodyReader {
 public:
  Next on_head(const HttpResponseHead& head) override {
    // Lets check() tell a request that got no answer from one that broke off in the body.
    head_seen = true;
    // The body of an error answer or of a 204 is of no use.
    return is_success(head.status) && head.status != 204 ? Next::ReadBody : Next::Stop;
  }
  Status on_chunk(std::span<const std::uint8_t> chunk) override {
    // `body` never grows past the limit, so the subtraction cannot wrap.
    if (chunk.size() > kMaxManifestBytes - body.size()) {
      return make_error(std::string(kManifestTooLarge));
    }
    try {
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    } catch (const std::bad_alloc&) {
      return make_error("out of memory while reading the update response");
    }
    return {};
  }
  bool head_seen = false;
  std::string body;
};

// Collects the package into one buffer, sized up front from Content-Length when the server
// gives it, so that the bytes are held once and never copied.
class PackageReader final : public HttpBodyReader {
 public:
  PackageReader(const DownloadProgress& progress, std::uint64_t max_bytes)
      : progress_(progress), max_bytes_(max_bytes) {}

  Next on_head(const HttpResponseHead& head) override {
    status = head.status;
    if (!is_success(head.status)) {
      return Next::Stop;
    }
    std::optional<std::uint64_t> length;
    if (const auto value = head.header("content-length")) {
      length = parse_content_length(*value);
    }
    if (length && *length > max_bytes_) {
      // Refused before a byte of it is held.
      too_large = true;
      return Next::Stop;
    }
    if (length) {
      try {
        bytes.reserve(static_cast<std::size_t>(*length));
        platform::advise_large_pages(bytes.data(), bytes.capacity());
      } catch (const std::exception&) {
        // A length that cannot be reserved is only a hint; the body decides.
      }
    }
    if (progress_.started) progress_.started(length);
    return Next::ReadBody;
  }

  Status on_chunk(std::span<const std::uint8_t> chunk) override {
    // Needed even after the check in on_head, because the length may be missing or wrong. With a
    // limit of 100 and 90 bytes held, a chunk of 10 fits and one of 11 is refused. The min keeps
    // the subtraction from wrapping.
    if (chunk.size() > max_bytes_ - std::min<std::uint64_t>(max_bytes_, bytes.size())) {
      return package_too_large(max_bytes_);
    }
    try {
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
      return make_error("out of memory while downloading the update");
    }
    if (progress_.chunk) progress_.chunk(chunk.size());
    return {};
  }

  int status = 0;
  // Next::Stop carries no reason, so this flag tells download() that the announced length was the
  // cause.
  bool too_large = false;
  std::vector<std::uint8_t> bytes;

 private:
  // Held by reference: the progress object must outlive the reader.
  const DownloadProgress& progress_;
  std::uint64_t max_bytes_;
};

}  // namespace

Error package_too_large(std::uint64_t max_bytes) {
  return make_error("the update package is larger than the largest accepted size of " +
                    std::to_string(max_bytes) + " bytes");
}

std::uint64_t default_max_package_bytes() {
  return build::kMaxPackageBytes;
}

// The most specific key comes first, and check() relies on that order. "linux", "x86_64" and "deb"
// give "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> Platform::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

std::string user_agent() {
  return std::string("parvell-updater/") + ::parvell::config::build::kVersion;
}

std::string fill_url_template(std::string_view endpoint, const SemVer& current_version,
                              std::string_view target, const Platform& platform) {
  // Only the version is encoded; target, arch and bundle type go in as they are.
  const std::string version = encode_version(current_version.to_string());
  std::string url(endpoint);
  // Placeholders are accepted with their braces percent-encoded as well as plain, since a parsed
  // URL may hold either form. The match is case-sensitive, so "%7b" is left alone.
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", target);
  replace_all(url, "%7B%7Barch%7D%7D", platform.arch);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", platform.bundle_type);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", platform.arch);
  replace_all(url, "{{bundle_type}}", platform.bundle_type);
  return url;
}

// Accepts decimal digits only; an empty text, a sign, a space or a value beyond 64 bits gives
// nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot overflow. At 1844674407370955161 a next
    // digit of 5 still fits (exactly UINT64_MAX), while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<Updater> Updater::create(Settings settings, SemVer current_version, Platform platform,
                                std::shared_ptr<HttpClient> http, Options options) {
  if (settings.endpoints.empty()) {
    return make_error(std::string(kNoEndpoints));
  }
  Updater u;
  u.settings_ = std::move(settings);
  u.current_ = std::move(current_version);
  u.platform_ = std::move(platform);
  u.http_ = std::move(http);
  u.options_ = std::move(options);
  return u;
}

HttpRequest Updater::make_request(std::string url, const RequestOptions& options,
                                  std::string_view accept) const {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = options.headers;
  if (!has_header(r.headers, "Accept")) {
    r.headers.push_back({"Accept", std::string(accept)});
  }
  r.headers.push_back({"user-agent", user_agent()});
  r.proxy = options.proxy;
  r.timeout = options.timeout;
  if (options_.stall_limit) r.stall_limit = *options_.stall_limit;
  r.certificates = settings_.dangerous_accept_invalid_certs ? CertificateCheck::AcceptInvalid
                                                            : CertificateCheck::Verify;
  r.hostnames = settings_.dangerous_accept_invalid_hostnames ? HostnameCheck::AcceptInvalid
                                                             : HostnameCheck::Verify;
  r.insecure_redirects = settings_.dangerous_insecure_transport_protocol ? InsecureRedirect::Allow
                                                                         : InsecureRedirect::Refuse;
  return r;
}

// An empty optional means there is nothing to install; an error means no usable answer was found.
// Connection failures, unsuccessful statuses and undecodable manifests move on to the next
// endpoint, while a malformed URL, a broken body or invalid JSON ends the check at once.
Result<std::optional<Release>> Updater::check() const {
  const std::string target = options_.target.value_or(platform_.target);
  if (options_.request.proxy.mode == ProxyChoice::Mode::Explicit) {
    logging::debug(kLogTarget, "using proxy " + options_.request.proxy.url);
  } else if (options_.request.proxy.mode == ProxyChoice::Mode::None) {
    logging::debug(kLogTarget, "disabling proxy");
  }

  // Holds the latest connection or decoding failure. An unsuccessful status does not set it, so if
  // that is all the endpoints gave, the result is kNoValidRelease.
  std::optional<std::string> last_error;
  std::optional<Manifest> manifest;
  nlohmann::json raw_json;
  for (const Url& endpoint : settings_.endpoints) {
    auto url = Url::parse(fill_url_template(endpoint.text, current_, target, platform_));
    if (!url) {
      return Error{url.error()};
    }
    logging::debug(kLogTarget, "checking for updates " + url->text);

    StringReader reader;
    auto head = http_->get(make_request(url->text, options_.request, "application/json"), reader);
    if (!head) {
      if (reader.head_seen) {
        // The answer began but its body could not be read.
        return Error{head.error()};
      }
      logging::error(kLogTarget, "failed to check for updates: " + head.error());
      last_error = head.error();
      continue;
    }
    if (!is_success(head->status)) {
      logging::error(kLogTarget, "update endpoint did not respond with a successful status code");
      continue;
    }
    // A 204 is a definite "no update", so later endpoints are not asked.
    if (head->status == 204) {
      logging::debug(kLogTarget, "update endpoint returned 204 No Content");
      return std::optional<Release>{};
    }
    auto json = parse_json(reader.body);
    if (!json) {
      return Error{json.error()};
    }
    // The level is tested first to spare the cost of dumping the JSON when nobody logs it.
    if (logging::enabled(logging::Level::Debug)) {
      logging::debug(kLogTarget, "update response: " + json->value.dump());
    }
    auto decoded = Manifest::decode(*json);
    if (!decoded) {
      logging::error(kLogTarget, "failed to deserialize update response: " + decoded.error());
      last_error = decoded.error();
      continue;
    }
    if (logging::enabled(logging::Level::Debug)) {
      logging::debug(kLogTarget, "parsed release response " + decoded->debug_string());
    }
    // A failure of an earlier endpoint must be forgotten here, or the test after the loop would
    // return it despite the manifest just found.
    last_error.reset();
    manifest = std::move(*decoded);
    raw_json = std::move(json->value);
    break;
  }
  if (last_error) {
    return make_error(std::move(*last_error));
  }
  if (!manifest) {
    return make_error(std::string(kNoValidRelease));
  }

  // With downgrades allowed, any different version qualifies: at 2.0.0, an announced 1.9.0 is
  // offered only then.
  const bool newer =
      settings_.allow_downgrades ? manifest->version != current_ : manifest->version > current_;
  if (!newer) {
    return std::optional<Release>{};
  }

  std::vector<std::string> keys;
  // A target set in the options is the complete key; neither arch nor bundle type is appended.
  if (options_.target) {
    keys.push_back(*options_.target);
  } else {
    keys = platform_.keys();
  }
  auto entry = manifest->entry_for(keys);
  if (!entry) {
    if (options_.target) {
      return make_error("the platform `" + *options_.target +
                        "` was not found in the response `platforms` object");
    }
    return Error{entry.error()};
  }

  Release r;
  r.version = manifest->version.to_string();
  r.current_version = current_.to_string();
  r.notes = manifest->notes;
  r.pub_date = manifest->pub_date;
  // The first key stands when the manifest has no platforms object; otherwise the first key
  // present there replaces it.
  r.target = keys.front();
  if (manifest->platforms) {
    for (const std::string& key : keys) {
      if (manifest->platforms->contains(key)) {
        r.target = key;
        break;
      }
    }
  }
  r.download_url = std::move(entry->url);
  r.signature = std::move(entry->signature);
  r.request = options_.request;
  r.settings = settings_;
  r.raw_json = std::move(raw_json);
  return std::optional<Release>(std::move(r));
}

Result<std::vector<std::uint8_t>> Updater::download(const Release& release,
                                                    const DownloadProgress& progress,
                                                    const RequestOptions* request) const {
  const Settings& settings = release.settings;
  if (release.download_url.scheme != "https" && !settings.dangerous_insecure_transport_protocol) {
    logging::warn(kLogTarget, "the update download URL " + release.download_url.text +
                                  " does not use the `https` protocol");
  }
  // Options passed by the caller replace the release's as a whole; they are not merged.
  HttpRequest req =
      make_request(release.download_url.text, request != nullptr ? *request : release.request,
                   "application/octet-stream");
  // make_request() used settings_, but the release's own settings decide here.
  req.certificates = settings.dangerous_accept_invalid_certs ? CertificateCheck::AcceptInvalid
                                                             : CertificateCheck::Verify;
  req.hostnames = settings.dangerous_accept_invalid_hostnames ? HostnameCheck::AcceptInvalid
                                                              : HostnameCheck::Verify;
  req.insecure_redirects = settings.dangerous_insecure_transport_protocol
                               ? InsecureRedirect::Allow
                               : InsecureRedirect::Refuse;

  PackageReader reader(progress, options_.max_package_bytes);
  auto head = http_->get(req, reader);
  if (!head) {
    return Error{head.error()};
  }
  // Must come before the status check: the reader stopped on a successful head, so the status
  // looks fine while no bytes were collected.
  if (reader.too_large) {
    return package_too_large(options_.max_package_bytes);
  }
  if (!is_success(head->status)) {
    return make_error("`Download request failed with status: " + status_text(head->status) + "`");
  }
  // Signals the end of the transfer only; verification can still fail after it.
  if (progress.finished) progress.finished();

  auto verified = verify(
      reader.bytes, release.signature, settings.pubkey, release.version,
      settings.require_signed_version ? SignedVersionRule::Required : SignedVersionRule::Optional);
  if (!verified) {
    return Error{verified.error()};
  }
  // `bytes` is a member, so without the move the whole package would be copied into the result.
  return std::move(reader.bytes);
}

}  // namespace parvell::update
