/*
 * Connects a plugin under test to its host without a window or message loop. Settings flow from
 * the context's plugin configuration into init, and call_plugin turns a key and arguments into an
 * invocation whose responder fills a shared Answer that the test then reads.
 */
#include "shell/support/fake_host.hpp"

#include "app/program_context.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/panic.hpp"

namespace lumdra::testing {

FakePluginHost::FakePluginHost() : context_(app::generate_app_context()) {}

void FakePluginHost::init(shell::Plugin& plugin) {
  auto it = context_.config.plugins.find(plugin.name());
  const std::string settings = it == context_.config.plugins.end() ? "{}" : it->second;
  Result<void> done = plugin.init(*this, settings);
  if (!done) panic("plugin init failed: " + done.error());
}

CallOutcome call_plugin(shell::Plugin& plugin, const std::string& key, const std::string& args_json) {
  auto answer = std::make_shared<Answer>();
  ipc::Invocation call;
  call.command = key;
  call.args_json = args_json;
  call.responder = ipc::Responder([answer](bool ok, std::string json) {
    answer->answered = true;
    answer->ok = ok;
    answer->json = std::move(json);
  });
  // Keeps what follows the first '|': "plugin:updater|check" gives "check". Without a '|', npos +
  // 1 wraps to 0 and the whole key is the command.
  const std::string_view command = std::string_view(key).substr(key.find('|') + 1);
  // A call that the plugin did not take is rejected as ours goes; one it
  // kept unanswered (restart) has left nothing behind to answer.
  return CallOutcome{plugin.handle(command, call), answer};
}

platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string json_string(const std::string& text) { return Json(text).dump(); }

}  // namespace lumdra::testing
