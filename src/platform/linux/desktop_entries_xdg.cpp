// The user's autostart entry of the program (the XDG autostart rules) and the Exec argument of
// desktop entries.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/desktop_files.h"
#include "platform/file.h"

namespace parvell::platform {
namespace {

namespace fs = std::filesystem;

// Far above any real desktop entry.
constexpr std::size_t kMaxEntry = 256 * 1024;

}  // namespace

// Returns a path made only of letters, digits and / . _ + - unchanged; anything else, the empty
// string included, goes in double quotes. refresh_desktop_files builds the Exec text it expects
// with this same function, so a change in the output makes existing installs go unrecognised.
std::string desktop_exec_argument(std::string_view program) {
  bool plain = !program.empty();
  for (char c : program) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) plain = false;
  }
  if (plain) return std::string(program);
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";  // the quoting level's backslash, doubled for the string level
      quoted += c;
    } else if (c == '\\') {
      // One backslash becomes four in the file: the string level halves them to two, and the
      // quoting level halves those to one.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      // A single percent sign would start a field code such as %f; doubled, it stands for itself.
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

fs::path autostart_entry_path(std::string_view identifier,
                              const DesktopFileDirectories& directories) {
  return directories.config_home / "autostart" / (std::string(identifier) + ".desktop");
}

// A file that is missing, unreadable or over kMaxEntry counts as disabled. One that can be read
// counts as enabled unless one of the two keys checked below turns it off.
bool autostart_enabled(const fs::path& path) {
  auto entry = read_regular_file(path, kMaxEntry);
  if (!entry) return false;
  // Only the main group counts; keys are compared as the desktop entry rules say (exactly).
  bool in_main_group = false;
  std::size_t start = 0;
  while (start < entry->size()) {
    std::size_t end = entry->find('\n', start);
    if (end == std::string::npos) end = entry->size();
    std::string_view line(entry->data() + start, end - start);
    start = end + 1;
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto key_end = line.find('=');
    if (key_end == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      // The carriage return goes too, so a "Hidden=true" line with a CRLF ending still reads as
      // true.
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
      }
      return s;
    };
    std::string_view key = trim(line.substr(0, key_end));
    std::string_view value = trim(line.substr(key_end + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

// The whole entry is written anew, so a Hidden=true or X-GNOME-Autostart-enabled=false left in the
// old one disappears and autostart_enabled answers true afterwards.
Status enable_autostart(const fs::path& path, const fs::path& program,
                        std::string_view hidden_option, std::string_view name,
                        std::string_view identifier) {
  // A line break would end the Exec line early and start a line of its own.
  if (program.string().find_first_of("\r\n") != std::string::npos) {
    return make_error("the program's path holds a line break");
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return make_error("cannot create directory " + path.parent_path().string() + ": " +
                      ec.message());
  }
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  entry += "Name=" + std::string(name) + "\n";
  // The space after the argument matters: our_exec_line accepts the expected program only at the
  // end of the line or before a space.
  entry +=
      "Exec=" + desktop_exec_argument(program.string()) + " " + std::string(hidden_option) + "\n";
  entry += "Icon=" + std::string(identifier) + "\n";
  entry += "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  return replace_file_atomically(path, entry);
}

// An entry that is already gone counts as success, so this can be called repeatedly.
Status disable_autostart(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_error("cannot remove " + path.string() + ": " +
                      std::system_category().message(errno));
  }
  return {};
}

}  // namespace parvell::platform
