#include "bridge/resource_table.h"

namespace parvell::bridge {

Status ResourceTable::close(ResourceId id) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(id) == 0) return invalid_id(id);
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Error ResourceTable::invalid_id(ResourceId id) {
  return make_error("The resource id " + std::to_string(id) + " is invalid.");
}

}  // namespace parvell::bridge
