// The table of resources that pages hold by number: images, menus. A page names a resource by
// its id (`rid`) in later calls and frees it with "plugin:resources|close".
// Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "common/result.h"

namespace parvell::bridge {

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  // Stores a resource and answers its new id. Ids start at 1 and are not reused while the
  // table lives, so a stale id can never name a newer resource.
  template <class T>
  ResourceId add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    ResourceId id = next_id_++;
    entries_.emplace(id, Entry{std::type_index(typeid(T)), std::move(value)});
    return id;
  }

  // The resource of type T under `id`. Fails with "The resource id <id> is invalid." when
  // there is none, and when the resource there is of another type.
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) {
      return invalid_id(id);
    }
    return std::static_pointer_cast<T>(it->second.value);
  }

  // Frees the resource; holders of its value keep their copy.
  Status close(ResourceId id);

  std::size_t size() const;

  static Error invalid_id(ResourceId id);

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  ResourceId next_id_ = 1;
};

}  // namespace parvell::bridge
