// The file name a save chooser proposes for a download. The name comes from the server or the
// page (a Content-Disposition header, a link's download attribute), so it is outside input.
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace parvell::integrations {

// A plain file name made from `suggested`: only its last path component, as UTF-8, without
// control, bidirectional and invisible formatting characters, without leading dots (no hidden
// files) or leading and trailing white space and dots, at most 200 bytes with the extension kept.
// "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

}  // namespace parvell::integrations
