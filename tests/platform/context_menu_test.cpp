/*
 * Puts one WebKitGTK menu of stock items through remove_window_and_download_items and compares the
 * stock actions left in it, order included, with the expected list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gtk/page_doors_gtk.h"

namespace parvell::platform::gtk {
namespace {

// Follows the list that the menu itself owns, so nothing is freed here, and the result keeps menu
// order.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    out.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
  }
  return out;
}

TEST(ContextMenu, ItemsThatOpenWindowsOrDownloadAreTakenOut) {
  // The engine's menus for a link, an image, a video and a frame, in one.
  const WebKitContextMenuAction offered[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
  };
  WebKitContextMenu* menu = webkit_context_menu_new();
  // Each new item starts with a floating reference that the menu takes over on append, so
  // releasing the menu at the end is enough.
  for (auto action : offered) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  remove_window_and_download_items(menu);
  // Nine of the thirteen items go: five that open a new window and four downloads. Plain "open
  // link" stays. Five of the removed items stand in a row before "reload", so a removal that
  // skipped the neighbour of a deleted item would show up here.
  EXPECT_EQ(actions_of(menu), (std::vector<WebKitContextMenuAction>{
                                  WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                  WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                  WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                                  WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                              }));
  g_object_unref(menu);
}

}  // namespace
}  // namespace parvell::platform::gtk
