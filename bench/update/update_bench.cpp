// Measures the update code on one package, one task per process so that the peak resident
// memory belongs to that task alone:
//   update_bench verify   PACKAGE SIGNATURE_B64 PUBKEY_B64 VERSION
//   update_bench download URL SIGNATURE_B64 PUBKEY_B64 VERSION
//   update_bench install  PACKAGE SIGNATURE_B64 PUBKEY_B64 VERSION BUNDLE
//   update_bench unpack   PACKAGE BUNDLE
// Prints "name seconds [peak_rss_bytes]" lines; run-bench.sh puts them beside the baselines.
#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "update/curl_http_client.h"
#include "update/install.h"
#include "update/signature.h"
#include "update/unpack.h"
#include "update/updater.h"

using namespace parvell;
using namespace parvell::update;
using Clock = std::chrono::steady_clock;

namespace {

// Peak resident set size of this process, from /proc/self/status (VmHWM, kB).
long long peak_rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoll(line.substr(6)) * 1024;
    }
  }
  return -1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int verify_file(const std::string& path, const std::string& sig, const std::string& pub,
                const std::string& version) {
  const auto start = Clock::now();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const double read_s = seconds_since(start);
  const auto verify_start = Clock::now();
  const auto st = verify(bytes, sig, pub, version, SignedVersionRule::Optional);
  const double verify_s = seconds_since(verify_start);
  if (!st) {
    std::cerr << "verification failed: " << st.error() << "\n";
    return 1;
  }
  std::printf("verify %.4f\nread+verify %.4f\n", verify_s, read_s + verify_s);
  return 0;
}

// Installs the package over BUNDLE: verification, unpacking beside it and the exchange, as
// install_update does it. The package is read into memory first, as the download leaves it.
int install_package(const std::string& path, const std::string& sig, const std::string& pub,
                    const std::string& version, const std::string& bundle) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Release release;
  release.version = version;
  release.signature = sig;
  release.settings.pubkey = pub;
  auto environment = InstallEnvironment::from_process();
  environment.identifier = "net.parvell.desktop";
  const auto start = Clock::now();
  const auto st = install(bytes, release, bundle, environment);
  const double s = seconds_since(start);
  if (!st) {
    std::cerr << "install failed: " << st.error() << "\n";
    return 1;
  }
  std::printf("install %.4f\n", s);
  return 0;
}

// The unpacking and the exchange alone, with the installer's own unpack, the flush of the new
// tree to disk that precedes every exchange, and the same atomic exchange: the part of an
// installation that `tar xzf` also does (it checks no signature and flushes nothing).
int unpack_and_exchange(const std::string& path, const std::string& bundle) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::filesystem::path target(bundle);
  const std::filesystem::path beside = target.parent_path() / ".bench-unpacked";
  std::error_code ignored;
  std::filesystem::remove_all(beside, ignored);
  const auto start = Clock::now();
  std::filesystem::create_directory(beside);
  auto st = unpack(bytes, beside);
  if (st) st = flush_tree(beside);
  if (!st) {
    std::cerr << "unpack failed: " << st.error() << "\n";
    return 1;
  }
  if (::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    std::perror("renameat2");
    return 1;
  }
  const double s = seconds_since(start);
  std::filesystem::remove_all(beside, ignored);
  std::printf("unpack+exchange %.4f\n", s);
  return 0;
}

int download(const std::string& url, const std::string& sig, const std::string& pub,
             const std::string& version) {
  Settings settings;
  settings.endpoints.push_back(*Url::parse(url));
  settings.pubkey = pub;
  auto updater = Updater::create(settings, *SemVer::parse("0.0.1"), {"linux", "x86_64", "app"},
                                 std::make_shared<CurlHttpClient>());
  Release release;
  release.version = version;
  release.current_version = "0.0.1";
  release.download_url = *Url::parse(url);
  release.signature = sig;
  release.settings = settings;
  const long long rss_before = peak_rss_bytes();
  const auto start = Clock::now();
  double transfer_s = 0;
  DownloadProgress progress;
  progress.finished = [&] { transfer_s = seconds_since(start); };
  auto bytes = updater->download(release, progress);
  const double s = seconds_since(start);
  if (!bytes) {
    std::cerr << "download failed: " << bytes.error() << "\n";
    return 1;
  }
  std::printf("download %.4f %.4f %lld %zu %lld\n", s, transfer_s, peak_rss_bytes(), bytes->size(),
              rss_before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "unpack") return unpack_and_exchange(argv[2], argv[3]);
  if (argc == 7 && std::string(argv[1]) == "install") {
    return install_package(argv[2], argv[3], argv[4], argv[5], argv[6]);
  }
  if (argc != 6) {
    std::cerr << "usage: update_bench verify|download PACKAGE_OR_URL SIG PUBKEY VERSION\n"
                 "       update_bench install PACKAGE SIG PUBKEY VERSION BUNDLE\n"
                 "       update_bench unpack PACKAGE BUNDLE\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "verify") return verify_file(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "download") return download(argv[2], argv[3], argv[4], argv[5]);
  return 2;
}
