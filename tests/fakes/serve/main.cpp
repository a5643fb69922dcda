// lumdra-fake NAME [--tls CERT KEY]: starts one account fake (quark, uc or
// baidu), the Xunlei fake (xunlei; plain HTTP only) or the AI chat services
// (ai; plain HTTP only, scripted through its control address), on a loopback port,
// prints one JSON line
//   {"fake": NAME, "address": "http://127.0.0.1:PORT", "endpoints": {"roles": {...}}}
// (the endpoints part is what `lumdra-cmd --endpoints FILE` takes) and
// serves until SIGINT or SIGTERM. xunlei-store, the object store behind
// Xunlei uploads, needs --tls (a certificate for BUCKET.localhost) and prints
//   {"fake": "xunlei-store", "endpoint": "localhost:PORT"}.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/account_fakes.hpp"
#include "fakes/ai_services.hpp"
#include "fakes/xunlei_fake.hpp"
#include "fakes/xunlei_object_store.hpp"

int main(int argc, char** argv) {
  using namespace lumdra::fakes;
  if (argc != 2 && !(argc == 5 && std::string(argv[2]) == "--tls")) {
    std::cerr << "usage: lumdra-fake quark|uc|baidu|xunlei|xunlei-store|ai [--tls CERT KEY]\n";
    return 2;
  }
  // Block the stop signals before any server thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::optional<TlsFiles> tls;
  if (argc == 5) tls = TlsFiles{argv[3], argv[4]};
  const TlsFiles* tls_files = tls ? &*tls : nullptr;
  const std::string name = argv[1];
  if (name == "xunlei-store") {
    if (!tls) {
      std::cerr << "lumdra-fake: the Xunlei object store speaks TLS only (--tls CERT KEY)\n";
      return 2;
    }
    XunleiObjectStore store(*tls);
    const lumdra::Json line = {{"fake", name}, {"endpoint", store.endpoint()}};
    std::cout << line.dump() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
  }
  if ((name == "xunlei" || name == "ai") && tls) {
    std::cerr << "lumdra-fake: the " << name << " fake speaks plain HTTP only\n";
    return 2;
  }
  if (name == "ai") {
    FakeAiServices ai;
    const lumdra::Json line = {{"fake", name}, {"address", ai.address()}, {"endpoints", ai.endpoints()}};
    std::cout << line.dump() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    ai.stop();
    return 0;
  }
  if (name == "xunlei") {
    XunleiFake xunlei;
    const lumdra::Json line = {{"fake", name}, {"address", xunlei.address()}, {"endpoints", xunlei.endpoints()}};
    std::cout << line.dump() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    xunlei.stop();
    return 0;
  }
  std::unique_ptr<AccountFake> fake;
  try {
    if (name == "quark") {
      fake = std::make_unique<CasQrFake>(CasQrOptions::quark(), tls_files);
    } else if (name == "uc") {
      fake = std::make_unique<CasQrFake>(CasQrOptions::uc(), tls_files);
    } else if (name == "baidu") {
      fake = std::make_unique<BaiduAccountFake>(BaiduAccountOptions{}, tls_files);
    } else {
      std::cerr << "lumdra-fake: unknown fake \"" << name << "\"\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "lumdra-fake: " << e.what() << "\n";
    return 1;
  }
  const lumdra::Json line = {{"fake", name}, {"address", fake->address()}, {"endpoints", fake->endpoints()}};
  std::cout << line.dump() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  fake->stop();
  return 0;
}
