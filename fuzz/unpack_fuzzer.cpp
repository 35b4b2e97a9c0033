// libFuzzer target for the release-package unpacker. The target makes a gzip-compressed tar
// archive in memory from the input, unpacks it into a fresh directory and checks that nothing
// outside that directory changed: a sentinel tree beside it (files, a directory, a link) keeps
// its names, types, modes, sizes, link counts, times and contents, and every path made below
// the destination lies in it without going through a symbolic link.
//
// The first input byte chooses how the rest is read:
//   0: a sequence of entries (type, name, link target, mode, contents) written as a tar
//      archive, with long names in extra name entries, then compressed. In names and link
//      targets "@S" stands for the sentinel directory's full path and "@D" for the
//      destination's, so that the fuzzer can aim at them;
//   1: the bytes as the package itself (a compressed stream, or not);
//   2: the bytes as a tar stream, compressed.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "update/unpack.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "unpack_fuzzer: %s\n", what.c_str());
  std::abort();
}

// ---- The archive ----

void put_octal(char* field, std::size_t width, std::uint64_t value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

void put_header(std::string& out, char type, std::string_view name, std::string_view link,
                std::uint32_t mode, std::uint64_t size) {
  char h[512] = {};
  std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
  put_octal(h + 100, 8, mode);
  put_octal(h + 108, 8, 0);
  put_octal(h + 116, 8, 0);
  put_octal(h + 124, 12, size);
  put_octal(h + 136, 12, 1700000000);
  std::memset(h + 148, ' ', 8);
  h[156] = type;
  std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 100));
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  out.append(h, sizeof h);
}

void put_data(std::string& out, std::string_view data) {
  out.append(data);
  out.append((512 - data.size() % 512) % 512, '\0');
}

// A name longer than the header's field goes in an extra entry before the one it belongs to.
void put_entry(std::string& out, char type, const std::string& name, const std::string& link,
               std::uint32_t mode, const std::string& contents) {
  if (name.size() > 100) {
    put_header(out, 'L', "././@LongLink", "", 0644, name.size() + 1);
    put_data(out, std::string(name) + '\0');
  }
  if (link.size() > 100) {
    put_header(out, 'K', "././@LongLink", "", 0644, link.size() + 1);
    put_data(out, std::string(link) + '\0');
  }
  put_header(out, type, name, link, mode, contents.size());
  put_data(out, contents);
}

std::vector<std::uint8_t> gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflate");
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// ---- The directories ----

struct Sandbox {
  fs::path base;      // holds the two below, and nothing else
  fs::path dest;      // made afresh for every input
  fs::path sentinel;  // must never change
};

const Sandbox& sandbox() {
  static const Sandbox box = [] {
    std::string pattern = (fs::temp_directory_path() / "parvell-unpack-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    Sandbox s{fs::canonical(pattern), {}, {}};
    s.dest = s.base / "dest";
    s.sentinel = s.base / "sentinel";
    fs::create_directories(s.dest);
    fs::create_directories(s.sentinel / "dir");
    std::ofstream(s.sentinel / "file") << "sentinel";
    std::ofstream(s.sentinel / "dir" / "inner") << "inner";
    fs::permissions(s.sentinel / "file", fs::perms(0640));
    fs::create_symlink("file", s.sentinel / "link");
    std::atexit([] { fs::remove_all(sandbox().base); });
    return s;
  }();
  return box;
}

// What the target watches outside the destination: each path's kind, mode, size, link count,
// modification time and contents (or link target).
using Snapshot = std::map<std::string, std::string>;

std::string describe(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_nlink) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + " ";
  if (S_ISLNK(st.st_mode)) {
    d += fs::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    d.append(std::istreambuf_iterator<char>(in), {});
  }
  return d;
}

Snapshot snapshot(const Sandbox& box) {
  Snapshot s;
  struct stat st {};
  lstat(box.base.c_str(), &st);
  s["."] = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink);
  for (const auto& entry : fs::directory_iterator(box.base)) {
    if (entry.path() != box.dest) s["./" + entry.path().filename().string()] = "present";
  }
  for (const auto& entry : fs::recursive_directory_iterator(box.sentinel)) {
    s[entry.path().string()] = describe(entry.path());
  }
  s[box.sentinel.string()] = describe(box.sentinel);
  return s;
}

// Removes a tree without following links, whatever modes the unpacker left on it.
void remove_tree(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    std::error_code e;
    for (fs::directory_iterator it(path, e), end; !e && it != end; it.increment(e)) {
      remove_tree(it->path());
    }
    if (rmdir(path.c_str()) != 0) fail("could not remove " + path.string());
  } else if (unlink(path.c_str()) != 0) {
    fail("could not remove " + path.string());
  }
}

// Every path below the destination lies in it: its parent, resolved, is the destination or a
// directory below it.
void check_inside(const fs::path& dest) {
  const std::string prefix = dest.string() + "/";
  std::error_code e;
  for (fs::recursive_directory_iterator it(dest, e), end; !e && it != end; it.increment(e)) {
    const fs::path parent = fs::canonical(it->path().parent_path());
    if (parent != dest && !parent.string().starts_with(prefix)) {
      fail("a path was made outside the destination: " + it->path().string());
    }
  }
  if (e) fail("could not walk the destination: " + e.message());
}

std::vector<std::uint8_t> package_from(const std::uint8_t* data, std::size_t size,
                                       const Sandbox& box) {
  if (size == 0) return {};
  const std::uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 1) return {data, data + size};
  if (mode == 2) return gzip({reinterpret_cast<const char*>(data), size});

  static constexpr char kTypes[] = {'0', '5', '2', '1', '3', '4', '6', '7', 'x', 'g', 'S', 'V'};
  FuzzedDataProvider in(data, size);
  std::string tar;
  for (int entries = 0; entries < 64 && in.remaining_bytes() > 0; ++entries) {
    const std::uint8_t t = in.ConsumeIntegral<std::uint8_t>();
    const char type = t < 200 ? kTypes[t % sizeof kTypes] : static_cast<char>(t);
    std::string name = in.ConsumeRandomLengthString(300);
    std::string link = in.ConsumeRandomLengthString(300);
    const auto mode_bits = in.ConsumeIntegral<std::uint16_t>() & 07777;
    const std::string contents = in.ConsumeRandomLengthString(2048);
    for (std::string* text : {&name, &link}) {
      replace_all(*text, "@S", box.sentinel.string());
      replace_all(*text, "@D", box.dest.string());
    }
    put_entry(tar, type, name, link, mode_bits, contents);
  }
  tar.append(1024, '\0');
  return gzip(tar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  static const Snapshot before = snapshot(box);

  const std::vector<std::uint8_t> package = package_from(data, size, box);
  remove_tree(box.dest);
  if (mkdir(box.dest.c_str(), 0700) != 0) fail("could not make the destination");

  (void)parvell::update::unpack(package, box.dest);

  const Snapshot after = snapshot(box);
  if (after != before) {
    for (const auto& [path, what] : after) {
      const auto it = before.find(path);
      if (it == before.end() || it->second != what) {
        fail("the unpacker changed " + path + " outside the destination (now: " + what + ")");
      }
    }
    fail("the unpacker removed something outside the destination");
  }
  check_inside(box.dest);
  remove_tree(box.dest);
  return 0;
}
