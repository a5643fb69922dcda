// The command table with its lookup by exact name.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ipc/command_row.hpp"

namespace lumdra::ipc {

class CommandRegistry {
 public:
  // Command names are 10 to 33 bytes long; any other length is unknown at once.
  static constexpr std::size_t kMinName = 10;
  static constexpr std::size_t kMaxName = 33;

  explicit CommandRegistry(std::span<const CommandRow> rows);

  // The row of exactly that name (byte for byte), or null. Allocates nothing.
  const CommandRow* find(std::string_view name) const;

  // Runs the call: a sync row on this thread, an async row on the worker pool.
  // False, with the call untouched, when no row has that name.
  bool dispatch(Invocation& call) const;

  // Starts the call without running it here: a sync row is queued on the
  // serial worker (a long part it returns, LaterReply, goes on to the
  // blocking pool), an async row starts on the worker pool at once, whatever
  // the serial worker is doing. False, with the call untouched, when no row
  // has that name.
  bool start(Invocation& call) const;

  std::span<const CommandRow> rows() const { return rows_; }

 private:
  std::span<const CommandRow> rows_;
  // Rows grouped by name length.
  std::array<std::vector<const CommandRow*>, kMaxName + 1> by_length_;
};

}  // namespace lumdra::ipc
