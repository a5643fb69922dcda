// CancelRegistry: the shape every process-wide "cancel by id" map shares
// (HTTP aborts, downloads): a page-chosen id maps to the cancel handle of
// the work running under it.
//
// Every insert hands back a token, and remove() takes an entry out only
// while it still holds that token: a second run under the same id replaces
// the entry (the replaced handle is handed back, for the caller to fire or
// drop), and the first run's end leaves the second's alone. The lock is held
// for one insert, look-up or removal, never while a handle is fired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumdra::runtime {

template <class Handle>
class CancelRegistry {
 public:
  using Token = std::uint64_t;

  struct Inserted {
    Token token = 0;
    std::optional<Handle> replaced;  // the earlier entry of that id, if any
  };

  // Registers `handle` under `id`, replacing an earlier entry of that id.
  Inserted insert(const std::string& id, Handle handle) {
    std::lock_guard lock(mutex_);
    Inserted result{next_token_++, std::nullopt};
    auto [it, inserted] = entries_.try_emplace(id, Entry{result.token, handle});
    if (!inserted) {
      result.replaced = std::move(it->second.handle);
      it->second = Entry{result.token, std::move(handle)};
    }
    return result;
  }

  // A copy of the handle under `id`, left in place.
  std::optional<Handle> find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.handle;
  }

  // Takes the entry under `id` out and hands back its handle.
  std::optional<Handle> take(std::string_view id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    std::optional<Handle> handle(std::move(it->second.handle));
    entries_.erase(it);
    return handle;
  }

  // Removes the entry of `id` if it is still the one `token` inserted.
  void remove(std::string_view id, Token token) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it != entries_.end() && it->second.token == token) entries_.erase(it);
  }

  bool contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return entries_.find(id) != entries_.end();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Token token;
    Handle handle;
  };

  mutable std::mutex mutex_;
  Token next_token_ = 1;  // guarded by mutex_
  std::map<std::string, Entry, std::less<>> entries_;
};

// Keeps one entry registered for as long as it lives; nothing without an id.
template <class Handle>
class CancelRegistration {
 public:
  CancelRegistration(CancelRegistry<Handle>& registry, const std::string* id, Handle handle)
      : registry_(registry) {
    if (!id) return;
    id_ = *id;
    auto inserted = registry_.insert(id_, std::move(handle));
    token_ = inserted.token;
    replaced_ = std::move(inserted.replaced);
  }
  ~CancelRegistration() {
    if (token_ != 0) registry_.remove(id_, token_);
  }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

  // The handle this registration replaced under its id, if any.
  std::optional<Handle>& replaced() { return replaced_; }

 private:
  CancelRegistry<Handle>& registry_;
  std::string id_;
  typename CancelRegistry<Handle>::Token token_ = 0;
  std::optional<Handle> replaced_;
};

}  // namespace lumdra::runtime
