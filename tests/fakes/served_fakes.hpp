// The fakes `lumdra-fake NAME` can start, one row a fake. A fake's own file
// adds its row when the program loads:
//   const bool served = register_served_fake({"name", TlsUse::never, start});
// and lumdra-fake lists, checks and starts what the rows say.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fakes/account_fakes.hpp"

namespace lumdra::fakes {

// Whether a fake takes `--tls CERT KEY`.
enum class TlsUse { never, optional, required };

// A started fake: the members of the line lumdra-fake prints for it (after
// "fake": NAME), and how it stops.
struct ServedFake {
  Json line = Json::object();
  std::function<void()> stop;
};

struct ServedFakeRow {
  std::string name;
  TlsUse tls = TlsUse::never;
  // The certificate files, or nullptr without --tls.
  std::function<ServedFake(const TlsFiles*)> start;
};

// Adds a row; answers true, for a namespace-scope initialiser.
bool register_served_fake(ServedFakeRow row);
// The row body of a fake with address(), endpoints() and stop().
template <class Fake>
ServedFake serve_fake(std::shared_ptr<Fake> fake) {
  return {Json{{"address", fake->address()}, {"endpoints", fake->endpoints()}}, [fake] { fake->stop(); }};
}

// Every row added, in the order they were (the order files load in).
const std::vector<ServedFakeRow>& served_fakes();

}  // namespace lumdra::fakes
