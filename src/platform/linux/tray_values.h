// Conversions from the tray's portable description to the values that the StatusNotifierItem and
// the D-Bus menu protocols carry: the icon as ARGB32 in network byte order, menu labels with
// their mnemonic marks escaped, and keyboard shortcuts as lists of key names. No GLib here, so
// the rules can be checked without a bus. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/tray.h"

namespace parvell::platform::tray {

// The image as one IconPixmap entry wants it: per pixel the bytes A, R, G, B (a big-endian
// ARGB32 word), with straight alpha as given. Fails when the buffer does not hold exactly
// width * height RGBA pixels or a side is too large for the protocol's int32.
Result<std::vector<std::uint8_t>> argb32_from_rgba(const TrayImage& image);

// D-Bus menu labels mark a mnemonic with "_", so a literal underscore is written as "__".
std::string escape_menu_label(std::string_view label);

// Turns an accelerator such as "CmdOrCtrl+Shift+Q" into the menu protocol's key list
// {"Control", "Shift", "Q"}. Fails on an empty accelerator, an empty part or an unknown
// modifier.
Result<std::vector<std::string>> shortcut_keys(std::string_view accelerator);

}  // namespace parvell::platform::tray
