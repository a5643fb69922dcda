// lumdra-fake NAME [--tls CERT KEY]: starts one fake of the served-fake rows
// (fakes/served_fakes.hpp; each fake's file adds its own) on a loopback port,
// prints one JSON line, "fake": NAME and what the fake tells, as
//   {"fake": NAME, "address": "http://127.0.0.1:PORT", "endpoints": {"roles": {...}}}
// (the endpoints part is what `lumdra-cmd --endpoints FILE` takes), and
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/served_fakes.hpp"

int main(int argc, char** argv) {
  using namespace lumdra::fakes;
  const auto& rows = served_fakes();
  if (argc != 2 && !(argc == 5 && std::string(argv[2]) == "--tls")) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : "|") + name;
    std::cerr << "usage: lumdra-fake " << list << " [--tls CERT KEY]\n";
    return 2;
  }
  const std::string name = argv[1];
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const ServedFakeRow& r) { return r.name == name; });
  if (row == rows.end()) {
    std::cerr << "lumdra-fake: unknown fake \"" << name << "\"\n";
    return 2;
  }
  std::optional<TlsFiles> tls;
  if (argc == 5) tls = TlsFiles{argv[3], argv[4]};
  if (tls && row->tls == TlsUse::never) {
    std::cerr << "lumdra-fake: the " << name << " fake speaks plain HTTP only\n";
    return 2;
  }
  if (!tls && row->tls == TlsUse::required) {
    std::cerr << "lumdra-fake: the " << name << " fake speaks TLS only (--tls CERT KEY)\n";
    return 2;
  }

  // Block the stop signals before any server thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ServedFake served;
  try {
    served = row->start(tls ? &*tls : nullptr);
  } catch (const std::exception& e) {
    std::cerr << "lumdra-fake: " << e.what() << "\n";
    return 1;
  }
  lumdra::Json line = {{"fake", name}};
  for (const auto& [key, value] : served.line.items()) line[key] = value;
  std::cout << line.dump() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  if (served.stop) served.stop();
  return 0;
}
