/*
 * Lends out the most recently returned pool under a mutex, building a new one when none is free
 * and dropping returns beyond the limit.
 */
#include "http/connection_shelf.hpp"

namespace lumdra::http {

std::unique_ptr<ConnectionPool> ConnectionShelf::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return std::make_unique<ConnectionPool>();
  auto pool = std::move(free_.back());
  free_.pop_back();
  return pool;
}

void ConnectionShelf::put_back(std::unique_ptr<ConnectionPool> pool) {
  std::lock_guard lock(mutex_);
  if (pool && free_.size() < kept_) free_.push_back(std::move(pool));
}

}  // namespace lumdra::http
