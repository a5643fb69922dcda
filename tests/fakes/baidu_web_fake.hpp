// The Baidu drive's TypeScript fake (ui/fakes/baidu) as native tests address
// it: one child process serving the web host (role "baidu_pan"), its users,
// listings and folder-statistics tasks set up through the control route,
// every request read back byte for byte, answers queued by path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/ui_fake_process.hpp"

namespace lumdra::fakes {

class BaiduWebFake {
 public:
  BaiduWebFake();

  // The web host's base address, "http://127.0.0.1:PORT".
  std::string address() const;
  const Json& endpoints() const { return fake_.endpoints(); }

  // A user signed in by the cookie "BDUSS=<bduss>"; its pages carry
  // `bdstoken` (one made from its id when empty). Answers the user's uk.
  std::int64_t add_user(const std::string& name, const std::string& bduss, const std::string& bdstoken = "");
  // What /api/list answers for the user's folder `dir`, paged as asked: the
  // entries of its "list" array as given.
  void listing(std::int64_t uk, const std::string& dir, const Json& entries);

  struct Figures {
    std::uint64_t filenum = 0;
    std::uint64_t dirnum = 0;
    std::uint64_t size = 0;
  };
  // Folder-statistics tasks answer "running" `polls` times, then `figures`
  // for any folder (without them, what the user's tree holds below it).
  void dirsize(int polls, const std::optional<Figures>& figures = std::nullopt);

  std::vector<RecordedRequest> requests() const { return fake_.requests(kRole); }
  std::vector<RecordedRequest> requests_to(std::string_view path) const { return fake_.requests_to(kRole, path); }
  void queue(const std::string& path, const ScriptedResponse& response) { fake_.queue(kRole, path, response); }

  // Forgets what was recorded and queued, and the statistics tasks (their
  // ids start again at "task-1"); users and listings stay.
  void clear();

 private:
  static constexpr std::string_view kRole = "baidu_pan";
  Json control(const Json& command) const;

  UiFakeProcess fake_;
};

}  // namespace lumdra::fakes
