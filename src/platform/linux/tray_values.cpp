/*
 * Converts tray data into the values sent over the bus. Each function works on its argument alone,
 * so calls need no order, and the only thing kept between them is a constant table of modifiers.
 * argb32_from_rgba and shortcut_keys check their input and return an error for what does not fit,
 * while escape_menu_label accepts any text.
 */
#include "platform/linux/tray_values.h"

#include <array>
#include <cctype>
#include <limits>
#include <utility>

namespace parvell::platform::tray {

Result<std::vector<std::uint8_t>> argb32_from_rgba(const TrayImage& image) {
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (image.width > kMaxSide || image.height > kMaxSide) {
    return make_error("tray image is too large");
  }
  // Neither side exceeds 2^31 - 1, so the product stays below 2^62 and four times it still fits in
  // 64 bits.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels * 4 != image.rgba.size()) {
    return make_error("tray image size does not match its pixels: " + std::to_string(image.width) +
                      "x" + std::to_string(image.height) + " needs " + std::to_string(pixels * 4) +
                      " bytes, got " + std::to_string(image.rgba.size()));
  }
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // R, G, B, A of 10, 20, 30, 255 become 255, 10, 20, 30.
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

std::string escape_menu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The inner cast matters: tolower is undefined for a negative char other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The modifier spellings that accelerators use, mapped to the menu protocol's names. "Cmd" and
// "CmdOrCtrl" mean Control here: that is the key a Linux user presses where a Mac user presses
// Command.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers{{
    {"cmdorctrl", "Control"},
    {"commandorcontrol", "Control"},
    {"ctrl", "Control"},
    {"control", "Control"},
    {"cmd", "Control"},
    {"command", "Control"},
    {"alt", "Alt"},
    {"option", "Alt"},
    {"altgr", "Alt"},
    {"shift", "Shift"},
    {"super", "Super"},
    {"meta", "Super"},
}};

}  // namespace

Result<std::vector<std::string>> shortcut_keys(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = accelerator.find('+', start);
    // A trailing "++" names the plus key itself.
    if (plus != std::string_view::npos && plus == accelerator.size() - 1 && plus == start) {
      parts.push_back(accelerator.substr(start, 1));
      break;
    }
    // "Ctrl++" gives "Ctrl" here and then "+" above. "Ctrl+" gives "Ctrl" and an empty part, which
    // is refused below.
    parts.push_back(accelerator.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty()) return make_error("invalid accelerator: " + std::string(accelerator));
    // The last part is taken as the key and not looked up as a modifier: "q" becomes "Q", "F5"
    // stays, and "Ctrl+Shift" gives "Control" and "Shift".
    if (i + 1 == parts.size()) {
      keys.emplace_back(
          part.size() == 1
              ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))))
              : std::string(part));
      break;
    }
    const std::string name = lower(part);
    bool known = false;
    // Different spellings can give the same modifier twice: "Ctrl+Cmd+Q" yields "Control",
    // "Control", "Q".
    for (const auto& [spelling, modifier] : kModifiers) {
      if (name == spelling) {
        keys.emplace_back(modifier);
        known = true;
        break;
      }
    }
    if (!known) {
      return make_error("unknown modifier in accelerator: " + std::string(accelerator));
    }
  }
  return keys;
}

}  // namespace parvell::platform::tray
