/*
 * Keeps one process-wide table of startable fakes that registrations append to.
 */
#include "fakes/served_fakes.hpp"

#include <utility>

namespace lumdra::fakes {
namespace {

std::vector<ServedFakeRow>& rows() {
  // Built on the first call, so a registration made during static initialisation finds it ready.
  static std::vector<ServedFakeRow> table;
  return table;
}

}  // namespace

bool register_served_fake(ServedFakeRow row) {
  rows().push_back(std::move(row));
  return true;
}

const std::vector<ServedFakeRow>& served_fakes() { return rows(); }

}  // namespace lumdra::fakes
