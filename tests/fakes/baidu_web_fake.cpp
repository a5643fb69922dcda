/*
 * Drives the Baidu web fake by posting each setup call as a JSON command to its control route, so
 * users, listings and tasks live in the child process and not in this object.
 */
#include "fakes/baidu_web_fake.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::fakes {

BaiduWebFake::BaiduWebFake() : fake_("baidu") {}

std::string BaiduWebFake::address() const { return fake_.address(kRole); }

Json BaiduWebFake::control(const Json& command) const { return fake_.post(kRole, "/__fake/control", command); }

std::int64_t BaiduWebFake::add_user(const std::string& name, const std::string& bduss, const std::string& bdstoken) {
  Json command = {{"op", "addUser"}, {"name", name}, {"bduss", bduss}};
  if (!bdstoken.empty()) command["bdstoken"] = bdstoken;
  // at() throws when the reply carries no "uk", so a failed setup stops the test here.
  return control(command).at("uk").get<std::int64_t>();
}

void BaiduWebFake::listing(std::int64_t uk, const std::string& dir, const Json& entries) {
  control({{"op", "listing"}, {"uk", uk}, {"dir", dir}, {"entries", entries}});
}

void BaiduWebFake::dirsize(int polls, const std::optional<Figures>& figures) {
  // Absent figures are sent as an explicit null, not as a missing key.
  Json command = {{"op", "dirsize"}, {"polls", polls}, {"figures", nullptr}};
  if (figures) command["figures"] = {{"filenum", figures->filenum}, {"dirnum", figures->dirnum}, {"size", figures->size}};
  control(command);
}

void BaiduWebFake::clear() { control({{"op", "clear"}}); }

}  // namespace lumdra::fakes
