// A window-less program that updates itself through the program's updater
// and process plugins, for the end-to-end update test.
//
//   lumdra_update_child ENDPOINTS_FILE PUBKEY_FILE LOG_FILE
//
// Each start appends "start old" or "start new" to LOG_FILE ("new" when its
// own executable ends in kNewBuildTag, which the test appends to the
// packaged copy), then initialises the plugins with the updater's public
// key from PUBKEY_FILE and the endpoints override of ENDPOINTS_FILE. The old
// build checks, downloads and installs, logs the channel events (a run of
// equal ones once), and asks
// the process plugin to restart, which starts the installed file in its
// place. The new build logs whether the kept previous executable is still
// there, and exits 0.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "app/program_context.hpp"
#include "app/program_plugins.hpp"
#include "base/json.hpp"
#include "http/endpoints.hpp"
#include "browser/browser_locations.hpp"
#include "ipc/mediator.hpp"
#include "platform/app_folder.hpp"
#include "platform/relaunch.hpp"
#include "shell/plugins/update_install.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::string_view kNewBuildTag = "LUMDRA-NEW-BUILD";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string log_path;

void log_line(const std::string& line) {
  std::ofstream(log_path, std::ios::app) << line << "\n";
}

class Mediator : public lumdra::ipc::Mediator {
 public:
  lumdra::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/nonexistent"); }
  std::optional<std::filesystem::path> executable_path() override { return lumdra::platform::executable_path(); }
  lumdra::Result<void> open_inspector() override { return lumdra::fail("no inspector"); }
  lumdra::Result<void> write_clipboard(const std::string&) override { return lumdra::fail("no clipboard"); }
  // Logs each run of equal events once.
  void emit(const std::string& event, const lumdra::Json& payload) override {
    const std::string line = "event " + event + " " + payload.value("event", std::string());
    if (line != last_) log_line(line);
    last_ = line;
  }
  lumdra::platform::ProtectedStorage& protected_storage() override { std::abort(); }
  std::vector<lumdra::browser::BrowserCandidate> browser_candidates() override { return {}; }

 private:
  std::string last_;
};

class Host : public lumdra::shell::PluginHost {
 public:
  Host(char** argv, std::filesystem::path self) : argv_(argv), self_(std::move(self)) {}
  lumdra::shell::Window* get_window(std::string_view) override { return nullptr; }
  lumdra::ipc::Mediator& mediator() override { return mediator_; }
  const lumdra::shell::AppContext& context() const override { return context_; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit(int code) override { std::exit(code); }
  void restart() override {
    auto failed = lumdra::platform::relaunch(self_, argv_);
    log_line(failed.error());
    std::exit(3);
  }
  lumdra::shell::AppContext context_ = lumdra::app::generate_app_context();

 private:
  Mediator mediator_;
  char** argv_;
  std::filesystem::path self_;
};

// Runs one plugin call and waits for nothing: the plugins answer before
// they return, except a restart, which never returns.
struct Answer {
  bool ok = false;
  std::string json;
};
Answer call(lumdra::shell::Plugin& plugin, std::string_view command, const std::string& args) {
  Answer answer;
  lumdra::ipc::Invocation invocation;
  invocation.command = "plugin:" + std::string(plugin.name()) + "|" + std::string(command);
  invocation.args_json = args;
  invocation.responder = lumdra::ipc::Responder([&answer](bool ok, std::string json) {
    answer.ok = ok;
    answer.json = std::move(json);
  });
  plugin.handle(command, invocation);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  // As app::program_entry: the install's check that this build starts.
  if (lumdra::shell::update::start_probe_requested()) return 0;
  if (argc != 4) return 2;
  log_path = argv[3];
  const auto self = lumdra::platform::executable_path();
  if (!self) return 2;
  const bool is_new = std::string_view(read_all(self->string())).ends_with(kNewBuildTag);
  log_line(is_new ? "start new" : "start old");

  if (auto loaded = lumdra::http::override_endpoints_text(read_all(argv[1])); !loaded) {
    log_line(loaded.error());
    return 2;
  }
  std::string pubkey = read_all(argv[2]);
  while (!pubkey.empty() && pubkey.back() == '\n') pubkey.pop_back();

  Host host(argv, *self);
  auto& settings = host.context_.config.plugins["updater"];
  lumdra::Json updater = lumdra::Json::parse(settings);
  updater["pubkey"] = pubkey;
  settings = updater.dump();

  auto plugins = lumdra::app::program_plugins();
  lumdra::shell::Plugin* updater_plugin = nullptr;
  lumdra::shell::Plugin* process_plugin = nullptr;
  for (auto& p : plugins) {
    const auto it = host.context_.config.plugins.find(p->name());
    (void)p->init(host, it == host.context_.config.plugins.end() ? "{}" : it->second);
    if (p->name() == "updater") updater_plugin = p.get();
    if (p->name() == "process") process_plugin = p.get();
  }

  if (is_new) {
    log_line(std::filesystem::exists(lumdra::shell::update::previous_path(*self)) ? "previous kept" : "previous removed");
    return 0;
  }
  const Answer checked = call(*updater_plugin, "check", "{}");
  if (!checked.ok || checked.json == "null") {
    log_line("check: " + checked.json);
    return 1;
  }
  const auto rid = lumdra::Json::parse(checked.json).at("rid").get<std::uint64_t>();
  const Answer installed = call(*updater_plugin, "download_and_install",
                                lumdra::Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}.dump());
  if (!installed.ok) {
    log_line("install: " + installed.json);
    return 1;
  }
  log_line("installed");
  call(*process_plugin, "restart", "{}");
  log_line("restart returned");
  return 1;
}
