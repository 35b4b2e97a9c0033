/*
 * Parses menu items from page JSON, writes them back as JSON and keeps an ordered list of them.
 * Items parsed by menu_items_from_json may still lack an id; MenuModel::insert refuses ids already
 * in use and fills in the empty ones through fresh_id. Lookup and removal by id rely on that
 * uniqueness.
 */
#include "bridge/menu_model.h"

#include <algorithm>

namespace parvell::bridge {
namespace {

Result<MenuItem> item_from_json(const Json& value, std::string_view command, std::string_view key) {
  if (!value.is_object()) {
    return make_error(invalid_args(key, command, type_mismatch_reason(value, "a menu item")));
  }
  MenuItem item;
  if (auto kind = value.find("item"); kind != value.end()) {
    // Once `item` is present it must be exactly this string; null or another type fails the
    // comparison and is an error too.
    if (*kind != "Separator") {
      return make_error(invalid_args(key, command, "unknown menu item " + kind->dump()));
    }
    item.kind = MenuItem::Kind::Separator;
  }
  auto id = optional_string(value, command, "id");
  PARVELL_RETURN_IF_ERROR(id);
  if (*id) {
    if ((*id)->empty()) return make_error(invalid_args(key, command, "a menu item id is empty"));
    item.id = **id;
  }
  // A separator may carry an id, but its other fields are neither read nor checked.
  if (item.kind == MenuItem::Kind::Separator) return item;

  auto text = required_string(value, command, "text");
  PARVELL_RETURN_IF_ERROR(text);
  item.text = std::move(*text);
  auto enabled = optional_bool(value, command, "enabled");
  PARVELL_RETURN_IF_ERROR(enabled);
  item.enabled = enabled->value_or(true);
  auto accelerator = optional_string(value, command, "accelerator");
  PARVELL_RETURN_IF_ERROR(accelerator);
  item.accelerator = std::move(*accelerator);
  return item;
}

}  // namespace

Json menu_item_json(const MenuItem& item) {
  Json out = {{"id", item.id},
              {"kind", item.kind == MenuItem::Kind::Separator ? "Separator" : "MenuItem"},
              {"text", item.text},
              {"enabled", item.enabled}};
  if (item.accelerator) out["accelerator"] = *item.accelerator;
  return out;
}

Result<std::vector<MenuItem>> menu_items_from_json(const Json& value, std::string_view command,
                                                   std::string_view key) {
  std::vector<MenuItem> items;
  // Null gives an empty list, and a lone object below is read as a list of one.
  if (value.is_null()) return items;
  if (!value.is_array()) {
    auto item = item_from_json(value, command, key);
    PARVELL_RETURN_IF_ERROR(item);
    items.push_back(std::move(*item));
    return items;
  }
  // An error in one entry discards those already read, so the caller gets the whole list or none
  // of it.
  for (const auto& entry : value) {
    auto item = item_from_json(entry, command, key);
    PARVELL_RETURN_IF_ERROR(item);
    items.push_back(std::move(*item));
  }
  return items;
}

Status MenuModel::insert(std::size_t position, std::vector<MenuItem> items) {
  // A position equal to the size appends: with 3 items, 3 is accepted and 4 is refused.
  if (position > items_.size()) {
    return make_error("position " + std::to_string(position) + " is past the end of the menu (" +
                      std::to_string(items_.size()) + " items)");
  }
  // All given ids are checked, against the menu and against earlier new items, before anything
  // changes, so a refused insertion leaves the menu as it was.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& id = items[i].id;
    if (id.empty()) continue;
    bool taken = find(id) != nullptr ||
                 std::any_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                             [&](const MenuItem& earlier) { return earlier.id == id; });
    if (taken) return make_error("a menu item with the id `" + id + "` already exists");
  }
  for (auto& item : items) {
    // Passing the whole batch keeps a generated id clear of given ids further on in it and of
    // those generated just before.
    if (item.id.empty()) item.id = fresh_id(items);
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position),
                std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return {};
}

std::optional<MenuItem> MenuModel::remove_at(std::size_t position) {
  if (position >= items_.size()) return std::nullopt;
  MenuItem removed = std::move(items_[position]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  return removed;
}

bool MenuModel::remove(std::string_view id) {
  return std::erase_if(items_, [&](const MenuItem& item) { return item.id == id; }) > 0;
}

// The pointer leads into items_, so a later insertion or removal can invalidate it.
MenuItem* MenuModel::find(std::string_view id) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const MenuItem& item) { return item.id == id; });
  return it == items_.end() ? nullptr : &*it;
}

const MenuItem* MenuModel::find(std::string_view id) const {
  return const_cast<MenuModel*>(this)->find(id);
}

// Tries numbers until one is free: with the counter at 3 and "item-3" taken, it returns "item-4"
// and leaves the counter at 5. The counter only moves forward here, so removing an item does not
// bring its generated id back.
std::string MenuModel::fresh_id(const std::vector<MenuItem>& pending) {
  for (;;) {
    std::string id = "item-" + std::to_string(next_generated_++);
    bool in_pending = std::any_of(pending.begin(), pending.end(),
                                  [&](const MenuItem& item) { return item.id == id; });
    if (!find(id) && !in_pending) return id;
  }
}

}  // namespace parvell::bridge
