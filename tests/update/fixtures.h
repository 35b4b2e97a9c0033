// Test helpers of the update tests: release keys and signatures made by the real minisign
// tool in a temporary directory, and a logger that records what the updater writes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log.h"
#include "support/files.h"

namespace parvell::update::testing {

inline std::string base64_encode(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(in[i]) << 16) |
                   (static_cast<unsigned char>(in[i + 1]) << 8) |
                   static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == in.size()) {
    const auto n = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const auto n =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

using parvell::test::read_file;
using parvell::test::TempDir;
using parvell::test::write_file;

// A minisign key pair without a password, made with `minisign -G -W`.
class ReleaseKey {
 public:
  ReleaseKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), key_(dir / (name + ".key")) {
    const std::string cmd = "minisign -G -W -p " + shell_quote(pub_.string()) + " -s " +
                            shell_quote(key_.string()) + " >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  bool ok() const { return ok_; }

  // The public key as the settings carry it: base64 of the .pub file, "=" stripped.
  std::string pubkey() const {
    std::string b = base64_encode(read_file(pub_));
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
  }

  enum class Mode { Prehashed, Legacy };
  // Signs `file` and answers the manifest's form of the signature: base64 of the .sig file.
  // An empty `trusted_comment` leaves minisign's default.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   Mode mode = Mode::Prehashed) const {
    const auto sig = file.string() + ".minisig";
    std::string cmd = "minisign -S -s " + shell_quote(key_.string()) + " -m " +
                      shell_quote(file.string()) + " -x " + shell_quote(sig);
    if (mode == Mode::Legacy) cmd += " -l";
    if (!trusted_comment.empty()) cmd += " -t " + shell_quote(trusted_comment);
    cmd += " >/dev/null 2>&1 </dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return base64_encode(read_file(sig));
  }

 private:
  std::filesystem::path pub_;
  std::filesystem::path key_;
  bool ok_ = false;
};

// Records every log record for the duration of a test.
class CapturedLog {
 public:
  CapturedLog() { previous_ = logging::testing::replace(sink_, logging::Level::Trace); }
  ~CapturedLog() { logging::testing::replace(previous_.logger, previous_.max_level); }

  std::vector<logging::Record> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  // "LEVEL message" lines of the records under `target`.
  std::vector<std::string> lines(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.target == target) {
        out.push_back(std::string(logging::level_name(r.level)) + " " + r.message);
      }
    }
    return out;
  }

 private:
  struct Sink : logging::Logger {
    void log(const logging::Record& record) override {
      std::lock_guard lock(mutex);
      records.push_back(record);
    }
    mutable std::mutex mutex;
    std::vector<logging::Record> records;
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  logging::testing::Installed previous_;
};

}  // namespace parvell::update::testing
