/*
 * Finds a command's row by name and runs its handler, on the calling thread or a worker. Rows are
 * grouped by name length, so a lookup compares few candidates. Groups and queued jobs point into
 * the caller's table, which must outlive them.
 */
#include "ipc/command_registry.hpp"

#include <cstring>
#include <memory>

#include "base/panic.hpp"
#include "runtime/runtime.hpp"

namespace lumdra::ipc {

CommandRegistry::CommandRegistry(std::span<const CommandRow> rows) : rows_(rows) {
  for (const auto& row : rows_) {
    if (row.name.size() < kMinName || row.name.size() > kMaxName) {
      panic("command name out of range: " + std::string(row.name));
    }
    // Table order is kept, so of two equal names find returns the first.
    by_length_[row.name.size()].push_back(&row);
  }
}

const CommandRow* CommandRegistry::find(std::string_view name) const {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const CommandRow* row : by_length_[name.size()]) {
    // The group guarantees equal lengths, so memcmp stays inside both names.
    if (std::memcmp(row->name.data(), name.data(), name.size()) == 0) return row;
  }
  return nullptr;
}

bool CommandRegistry::dispatch(Invocation& call) const {
  const CommandRow* row = find(call.command);
  if (!row) return false;
  if (row->kind == CommandKind::sync) {
    row->handler(call, row->keys);
    return true;
  }
  // Shared ownership keeps the lambda copyable, though Invocation itself is move-only.
  auto owned = std::make_shared<Invocation>(std::move(call));
  runtime::shared().async.post([owned, row] { row->handler(*owned, row->keys); });
  return true;
}

bool CommandRegistry::start(Invocation& call) const {
  const CommandRow* row = find(call.command);
  if (!row) return false;
  auto owned = std::make_shared<Invocation>(std::move(call));
  auto& workers = runtime::shared();
  if (row->kind == CommandKind::sync) {
    workers.sync.post([owned, row] { row->handler(*owned, row->keys); });
  } else {
    workers.async.post([owned, row] { row->handler(*owned, row->keys); });
  }
  return true;
}

}  // namespace lumdra::ipc
