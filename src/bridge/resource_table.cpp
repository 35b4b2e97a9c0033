/*
 * Keeps each page's budget in step with the entries it owns: closing one resource gives back its
 * count and bytes, while forgetting a page drops its entries and its budget together under one
 * lock.
 */
#include "bridge/resource_table.h"

namespace parvell::bridge {

void ResourceTable::release(const Entry& entry) {
  if (entry.page.empty()) return;
  auto it = pages_.find(entry.page);
  if (it == pages_.end()) return;
  it->second.count -= 1;
  it->second.bytes -= entry.bytes;
  if (it->second.count == 0) pages_.erase(it);
}

Status ResourceTable::close(ResourceId id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return invalid_id(id);
  // Must come before the erase, which destroys the entry that release reads.
  release(it->second);
  entries_.erase(it);
  return {};
}

void ResourceTable::forget_page(const std::string& webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.page == webview; });
  pages_.erase(webview);
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Error ResourceTable::invalid_id(ResourceId id) {
  return make_error("The resource id " + std::to_string(id) + " is invalid.");
}

}  // namespace parvell::bridge
