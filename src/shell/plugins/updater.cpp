#include "shell/plugins/updater.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "http/curl_client.hpp"
#include "http/endpoints.hpp"
#include "ipc/mediator.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/update_install.hpp"
#include "shell/plugins/update_manifest.hpp"

namespace lumdra::shell::plugins {

namespace {

constexpr std::size_t kKeptChecks = 16;
constexpr std::size_t kProgressStep = 64 * 1024;

struct Settings {
  std::string endpoint;
  std::string pubkey;
};

Settings read_settings(std::string_view json) {
  Settings s;
  const Json doc = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return s;
  if (const auto it = doc.find("endpoints"); it != doc.end() && it->is_array() && !it->empty() &&
                                             it->front().is_string()) {
    s.endpoint = it->front().get<std::string>();
  }
  if (const auto it = doc.find("pubkey"); it != doc.end() && it->is_string()) s.pubkey = it->get<std::string>();
  return s;
}

// The endpoint's path and query on the update host of the endpoints table.
std::string manifest_url(const std::string& endpoint) {
  std::string_view rest = endpoint;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const auto path = rest.find_first_of("/?");
    rest = path == std::string_view::npos ? std::string_view("/") : rest.substr(path);
  }
  return http::endpoint("update_host") + std::string(rest);
}

std::string transfer_error(const http::Outcome& outcome) {
  return outcome.failure.message.empty() ? std::string("request failed") : outcome.failure.message;
}

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }

  Result<void> init(PluginHost& host, std::string_view settings_json) override {
    host_ = &host;
    settings_ = read_settings(settings_json);
    executable_ = options_.executable ? options_.executable : host.mediator().executable_path();
    if (executable_) update::remove_previous(*executable_);
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    if (!host_) return false;
    if (command == "check") {
      answer(call.responder, check());
      return true;
    }
    if (command == "download_and_install") {
      const Json args = call_args(call);
      auto rid = arg<std::uint64_t>(call, args, "rid");
      if (!rid) {
        call.responder.reject_text(rid.error());
        return true;
      }
      auto channel = arg<std::string>(call, args, "onEvent");
      if (!channel) {
        call.responder.reject_text(channel.error());
        return true;
      }
      answer(call.responder, download_and_install(*rid, *channel));
      return true;
    }
    if (command == "download" || command == "install") {
      call.responder.reject_text(not_available_text(call.command));
      return true;
    }
    return false;
  }

 private:
  Result<Json> check() {
    if (settings_.endpoint.empty()) return fail("update check failed: no update endpoint is configured");
    http::Request request;
    request.url = manifest_url(settings_.endpoint);
    request.headers.push_back({"Accept", "application/json"});
    request.connect_timeout = std::chrono::seconds(10);
    request.timeout = std::chrono::seconds(30);
    const http::Outcome outcome = http::perform(request);
    if (!outcome.ok()) return fail("update check failed: " + transfer_error(outcome));
    const http::Response& response = *outcome.response;
    if (response.status < 200 || response.status > 299) {
      return fail("update check failed: HTTP " + http::status_text(response.status));
    }
    auto manifest = update::parse_manifest(response.body);
    if (!manifest) return std::move(manifest).take_error();
    const SemVer& current = host_->context().package.version;
    if (update::compare_versions(manifest->version, current) <= 0) return Json(nullptr);

    std::uint64_t rid;
    Json reply = {{"currentVersion", current.to_string()},
                  {"version", manifest->version_text},
                  {"date", manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr)},
                  {"body", manifest->notes ? Json(*manifest->notes) : Json(nullptr)},
                  {"rawJson", manifest->raw}};
    {
      std::lock_guard lock(mutex_);
      rid = next_rid_++;
      pending_.emplace(rid, std::move(*manifest));
      while (pending_.size() > kKeptChecks) pending_.erase(pending_.begin());
    }
    reply["rid"] = rid;
    return reply;
  }

  Result<Json> download_and_install(std::uint64_t rid, const std::string& channel) {
    if (!channel.starts_with(kChannelPrefix)) return fail("invalid args `onEvent` for command `plugin:updater|download_and_install`: not a channel");
    update::Manifest manifest;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(rid);
      if (it == pending_.end()) return fail("update not found: " + std::to_string(rid));
      manifest = std::move(it->second);
      pending_.erase(it);
    }
    if (!executable_) return fail("install failed: the running executable cannot be found");
    auto key = minisign::parse_public_key(settings_.pubkey);
    if (!key) return fail("update public key is invalid: " + key.error());

    ipc::Mediator& events = host_->mediator();
    auto send = [&](const char* event, Json data) {
      Json message = {{"event", event}};
      if (!data.is_null()) message["data"] = std::move(data);
      events.emit(channel, message);
    };

    std::string package;
    std::size_t unreported = 0;
    int status = 0;
    http::Request request;
    request.url = manifest.url;
    request.decode_content = false;
    request.http1_only = true;
    request.connect_timeout = std::chrono::seconds(30);
    http::Hooks hooks;
    hooks.on_head = [&](const http::Response& head) {
      status = head.status;
      if (status < 200 || status > 299) return false;
      Json data = Json::object();
      if (const std::string* length = http::find_header(head.headers, "Content-Length")) {
        try {
          data["contentLength"] = std::stoull(*length);
        } catch (const std::exception&) {
        }
      }
      send("Started", std::move(data));
      return true;
    };
    hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
      package.append(chunk);
      unreported += chunk.size();
      if (unreported >= kProgressStep) {
        send("Progress", {{"chunkLength", unreported}});
        unreported = 0;
      }
      return true;
    };
    const http::Outcome outcome = http::perform(request, hooks);
    if (!outcome.ok()) {
      if (status != 0 && (status < 200 || status > 299)) return fail("download failed: HTTP " + http::status_text(status));
      return fail("download failed: " + transfer_error(outcome));
    }
    if (unreported > 0) send("Progress", {{"chunkLength", unreported}});
    send("Finished", nullptr);

    if (auto verified = minisign::verify(*key, package, manifest.signature); !verified) {
      return fail(std::string(kSignatureRefused) + ": " + verified.error());
    }
    auto program = update::extract_executable(package, executable_->filename().string());
    if (!program) return std::move(program).take_error();
    if (auto installed = update::install_executable(*executable_, *program); !installed) {
      return std::move(installed).take_error();
    }
    return Json(nullptr);
  }

  UpdaterOptions options_;
  PluginHost* host_ = nullptr;
  Settings settings_;
  std::optional<std::filesystem::path> executable_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, update::Manifest> pending_;
};

}  // namespace

PluginPtr updater_plugin(UpdaterOptions options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace lumdra::shell::plugins
