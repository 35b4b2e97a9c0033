// Menus that pages build for a tray icon: an ordered list of items with ids unique within the
// menu. The model is plain data; the shell turns it into the tray's menu.
// Not synchronized: the shell uses it on the main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"

namespace parvell::bridge {

struct MenuItem {
  enum class Kind { Normal, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

// {"id", "kind": "MenuItem" | "Separator", "text", "enabled", "accelerator"?}
Json menu_item_json(const MenuItem& item);

// Reads one item or a list of items: {"text", "id"?, "enabled"?, "accelerator"?} for a normal
// item, {"item": "Separator"} for a separator. Items without an id get one when inserted.
Result<std::vector<MenuItem>> menu_items_from_json(const Json& value, std::string_view command,
                                                   std::string_view key);

class MenuModel {
 public:
  const std::vector<MenuItem>& items() const { return items_; }

  // Inserts before `position` (0 is the front, size() the end). All or nothing: fails when the
  // position is past the end or an id is already taken (in the menu or among the new items).
  Status insert(std::size_t position, std::vector<MenuItem> items);
  Status append(std::vector<MenuItem> items) { return insert(items_.size(), std::move(items)); }
  Status prepend(std::vector<MenuItem> items) { return insert(0, std::move(items)); }

  // The removed item, or nothing when the position is past the end.
  std::optional<MenuItem> remove_at(std::size_t position);
  bool remove(std::string_view id);

  MenuItem* find(std::string_view id);
  const MenuItem* find(std::string_view id) const;

 private:
  std::string fresh_id(const std::vector<MenuItem>& pending);

  std::vector<MenuItem> items_;
  std::size_t next_generated_ = 1;
};

}  // namespace parvell::bridge
