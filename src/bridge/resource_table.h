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

// What one page (its web view) may hold at once; its resources go when its document does.
inline constexpr std::size_t kMaxResourcesPerPage = 1024;
inline constexpr std::size_t kMaxResourceBytesPerPage = 64 * 1024 * 1024;

class ResourceTable {
 public:
  // Stores a resource and answers its new id. Ids start at 1 and are not reused while the
  // table lives, so a stale id can never name a newer resource.
  template <class T>
  ResourceId add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    ResourceId id = next_id_++;
    entries_.emplace(id, Entry{std::type_index(typeid(T)), std::move(value), {}, 0});
    return id;
  }

  // Stores a resource that the page in `webview` made, of about `bytes` bytes, within the
  // page's budget (kMaxResourcesPerPage, kMaxResourceBytesPerPage).
  template <class T>
  Result<ResourceId> add_for_page(std::shared_ptr<T> value, const std::string& webview,
                                  std::size_t bytes) {
    std::lock_guard lock(mutex_);
    auto& budget = pages_[webview];
    if (budget.count >= kMaxResourcesPerPage) {
      return make_error("too many resources: a page may hold " +
                        std::to_string(kMaxResourcesPerPage));
    }
    if (bytes > kMaxResourceBytesPerPage - budget.bytes) {
      return make_error("too many resources: a page may hold " +
                        std::to_string(kMaxResourceBytesPerPage) + " bytes");
    }
    budget.count += 1;
    budget.bytes += bytes;
    ResourceId id = next_id_++;
    entries_.emplace(id, Entry{std::type_index(typeid(T)), std::move(value), webview, bytes});
    return id;
  }

  // Frees every resource of the page in `webview` (its document has gone).
  void forget_page(const std::string& webview);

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
    std::string page;  // the web view of the page that made it; empty for the program's own
    std::size_t bytes = 0;
  };
  struct PageBudget {
    std::size_t count = 0;
    std::size_t bytes = 0;
  };
  void release(const Entry& entry);

  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  std::map<std::string, PageBudget> pages_;
  ResourceId next_id_ = 1;
};

}  // namespace parvell::bridge
