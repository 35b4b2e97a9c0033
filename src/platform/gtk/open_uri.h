// Hands a URI to the desktop's default handler for its scheme or content type (GIO's
// default-handler launch, as xdg-open does). Main thread only: the launch context comes from the
// GDK display.
#pragma once

#include <string>

#include "common/result.h"

namespace parvell::platform {

// Fails when the text is not an absolute URI, when no handler is registered for it, or when the
// handler cannot be started. The handler runs as its own process; nothing waits for it.
Status open_uri_with_default_handler(const std::string& uri);

}  // namespace parvell::platform
