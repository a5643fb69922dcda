/*
 * Drives the "baidu" fake from C++ by posting JSON commands to its control route, where the "op"
 * member picks the command. Every call goes through control() to one role's address, and
 * add_user() is the one that reads the reply.
 */
#include "fakes/ts_baidu_fake.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::fakes {

TsBaiduFake::TsBaiduFake() : fake_("baidu") {}

std::string TsBaiduFake::address() const { return fake_.address(kRole); }

Json TsBaiduFake::control(const Json& command) const { return fake_.post(kRole, "/__fake/control", command); }

std::int64_t TsBaiduFake::add_user(const std::string& name, const std::string& bduss, const std::string& bdstoken) {
  Json command = {{"op", "addUser"}, {"name", name}, {"bduss", bduss}};
  // An empty token leaves the member out instead of sending an empty string.
  if (!bdstoken.empty()) command["bdstoken"] = bdstoken;
  return control(command).at("uk").get<std::int64_t>();
}

void TsBaiduFake::listing(std::int64_t uk, const std::string& dir, const Json& entries) {
  control({{"op", "listing"}, {"uk", uk}, {"dir", dir}, {"entries", entries}});
}

void TsBaiduFake::dirsize(int polls, const std::optional<Figures>& figures) {
  // Without figures the command still carries the member, as an explicit null.
  Json command = {{"op", "dirsize"}, {"polls", polls}, {"figures", nullptr}};
  if (figures) command["figures"] = {{"filenum", figures->filenum}, {"dirnum", figures->dirnum}, {"size", figures->size}};
  control(command);
}

void TsBaiduFake::clear() { control({{"op", "clear"}}); }

}  // namespace lumdra::fakes
