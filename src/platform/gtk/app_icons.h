// The application icon in its sizes, as the window manager, task bars and task switchers take it
// from a window (_NET_WM_ICON on X11).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "platform/backend.h"

namespace parvell::platform::gtk {

// The icon at 16, 24, 32, 48, 64, 128 and 256 pixels: the sizes it is drawn at (`drawn`, those of
// the tray, and 128 and 256), and any other scaled down from the next larger one. A list of
// GdkPixbuf*, owned by the caller (g_list_free_full(list, g_object_unref)); empty when the images
// cannot be decoded.
GList* app_icon_list(const std::vector<IconImage>& drawn);

}  // namespace parvell::platform::gtk
