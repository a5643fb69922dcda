// Connections kept between calls that may come from any thread. A call
// borrows a pool (a kept connection and curl's buffers) and puts it back
// when done, so calls one after another travel over one connection and calls
// at the same time take pools of their own. A few pools are kept.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "http/curl_client.hpp"

namespace lumdra::http {

class ConnectionShelf {
 public:
  explicit ConnectionShelf(std::size_t kept = 4) : kept_(kept) {}
  std::unique_ptr<ConnectionPool> take();
  void put_back(std::unique_ptr<ConnectionPool> pool);

 private:
  std::size_t kept_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ConnectionPool>> free_;
};

// A pool borrowed from a shelf for one call.
class BorrowedPool {
 public:
  explicit BorrowedPool(ConnectionShelf& shelf) : shelf_(shelf), pool_(shelf.take()) {}
  ~BorrowedPool() { shelf_.put_back(std::move(pool_)); }
  BorrowedPool(const BorrowedPool&) = delete;
  BorrowedPool& operator=(const BorrowedPool&) = delete;
  ConnectionPool* get() const { return pool_.get(); }

 private:
  ConnectionShelf& shelf_;
  std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace lumdra::http
