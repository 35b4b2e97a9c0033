// Binds the embedded icon files to GdkPixbuf.
#include "platform/gtk/app_icons.h"

#include <span>

#include "common/embedded.h"

PARVELL_DECLARE_EMBEDDED(app_icon_32_png)
PARVELL_DECLARE_EMBEDDED(app_icon_128_png)
PARVELL_DECLARE_EMBEDDED(app_icon_256_png)

namespace parvell::platform::gtk {
namespace {

GdkPixbuf* decode_png(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// The icon as drawn at `size` pixels for the tray (one of `images`), or nullptr.
GdkPixbuf* drawn_at(const std::vector<IconImage>& images, int size) {
  for (const IconImage& image : images) {
    if (static_cast<int>(image.size) != size ||
        image.rgba.size() != std::size_t{image.size} * image.size * 4) {
      continue;
    }
    GBytes* bytes = g_bytes_new_static(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
  }
  return nullptr;
}

}  // namespace

GList* app_icon_list(const std::vector<IconImage>& drawn_sizes) {
  GdkPixbuf* drawn[] = {decode_png(embedded::app_icon_32_png_bytes()),
                        decode_png(embedded::app_icon_128_png_bytes()),
                        decode_png(embedded::app_icon_256_png_bytes())};
  GList* list = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    // The smallest drawn image that is at least this large.
    GdkPixbuf* source = nullptr;
    for (GdkPixbuf* image : drawn) {
      if (image && gdk_pixbuf_get_width(image) >= size) {
        source = image;
        break;
      }
    }
    // A size the icon is drawn at for the tray is taken as drawn, not scaled down.
    if (GdkPixbuf* icon = drawn_at(drawn_sizes, size)) {
      list = g_list_append(list, icon);
      continue;
    }
    if (!source) continue;
    GdkPixbuf* icon = gdk_pixbuf_get_width(source) == size
                          ? GDK_PIXBUF(g_object_ref(source))
                          : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    if (icon) list = g_list_append(list, icon);
  }
  for (GdkPixbuf* image : drawn) {
    if (image) g_object_unref(image);
  }
  return list;
}

}  // namespace parvell::platform::gtk
