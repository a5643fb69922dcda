/*
 * Serves the page's update commands in two steps. A check fetches the manifest, compares its
 * version with the running one and keeps a newer manifest under a fresh number. A download hands
 * that number back, which takes the manifest out of the store, streams the package into an unnamed
 * file, verifies signature and file name over a mapping of that file, and then passes the same
 * mapping to the installer. The store is shared between calls under a mutex. Two atomic counters
 * outside the plugin let another thread end running downloads without reaching the plugin object.
 */
#include "shell/plugins/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "http/curl_client.hpp"
#include "http/endpoints.hpp"
#include "ipc/mediator.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/update_install.hpp"
#include "shell/plugins/update_manifest.hpp"

namespace lumdra::shell::plugins {

namespace {

// Manifests kept for a later download. Numbers ascend, so a 17th kept check pushes out the one
// with the lowest number.
constexpr std::size_t kKeptChecks = 16;
// Bytes gathered before a Progress event goes out, so that small chunks do not each cost an event.
constexpr std::size_t kProgressStep = 64 * 1024;

struct Settings {
  std::string endpoint;
  std::string pubkey;
};

// Wrong or missing settings are no error here: text that is not a JSON object leaves both fields
// empty, and check() then refuses to run. A first endpoint that is not a string is not replaced by
// the second.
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
  // Cuts scheme and host: "://" followed by "host/a?b=1" leaves "/a?b=1", and a bare host leaves
  // "/". Text without "://" is appended to the update host as it stands.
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

// An unnamed file in `folder` (the executable's, which the install writes
// anyway; the system's temporary folder may be memory), gone when closed,
// and a read-only mapping of what was written to it.
class PackageFile {
 public:
  explicit PackageFile(const std::filesystem::path& folder) : fd_(make(folder)) {}
  ~PackageFile() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  bool ok() const { return static_cast<bool>(fd_); }
  std::uint64_t size() const { return size_; }

  // Call before view(), whose mapping covers the size reached by then. On an error the bytes
  // already written stay counted in size_.
  Result<void> append(std::string_view bytes) {
    while (!bytes.empty()) {
      // write() may take fewer bytes than offered, so the loop drops what was taken and offers the
      // rest. An interrupted call (EINTR) wrote nothing and is repeated.
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("download failed: writing the package: " + os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
    return lumdra::ok();
  }

  // The view points into this object's mapping and ends with it. Meant to be called once, since
  // map_ remembers a single mapping for the destructor.
  Result<std::string_view> view() {
    // mmap() refuses a length of zero, so an empty package becomes an empty view instead of an
    // error.
    if (size_ == 0) return std::string_view();
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (map == MAP_FAILED) return fail("download failed: reading the package: " + os_error_text(errno));
    map_ = map;
    return std::string_view(static_cast<const char*>(map), size_);
  }

 private:
  static int make(const std::filesystem::path& folder) {
    // O_TMPFILE creates a file without a name, but not every file system supports it. The fallback
    // creates a named file and unlinks it at once; the open descriptor keeps the data alive until
    // it is closed.
    const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = (folder / ".lumdra-update-XXXXXX").string();
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
  }

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  void* map_ = nullptr;
};

// The downloads under way, and a count of cancels: a download ends once the
// count moves on from what it was when the download started.
std::atomic<int> downloads_running{0};
std::atomic<std::uint64_t> cancels{0};

struct RunningDownload {
  // The count is read before the download is announced. A cancel that sees this download therefore
  // moves the count past the stored value; in the reverse order a cancel in between could be
  // counted into the start value and lost.
  RunningDownload() : cancels_at_start(cancels.load()) { ++downloads_running; }
  ~RunningDownload() { --downloads_running; }
  bool cancelled() const { return cancels.load() != cancels_at_start; }
  const std::uint64_t cancels_at_start;
};

// The package file name the trusted comment must give for `version`.
std::string package_file_name(const std::string& version) {
  return "lumdra-" + version + "-" + std::string(update::kPlatformKey) + ".tar.gz";
}

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }

  Result<void> init(PluginHost& host, std::string_view settings_json) override {
    host_ = &host;
    settings_ = read_settings(settings_json);
    // May stay empty when no path is configured and none is found. Checks still work then, and
    // download_and_install() fails before any transfer.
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
    std::string body;
    http::Hooks hooks;
    hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
      // Tested before the append, so the body never grows past the limit. With the default of
      // 1048576 bytes a manifest of exactly that size still passes.
      if (body.size() + chunk.size() > options_.max_manifest_bytes) {
        return fail("the manifest is larger than " + std::to_string(options_.max_manifest_bytes) + " bytes");
      }
      body.append(chunk);
      return true;
    };
    const http::Outcome outcome = http::perform(request, hooks);
    if (!outcome.ok()) return fail("update check failed: " + transfer_error(outcome));
    const http::Response& response = *outcome.response;
    if (response.status < 200 || response.status > 299) {
      return fail("update check failed: HTTP " + http::status_text(response.status));
    }
    auto manifest = update::parse_manifest(body);
    if (!manifest) return std::move(manifest).take_error();
    const SemVer& current = host_->context().package.version;
    // An equal version counts as nothing new, just like an older one. Neither is stored, so no
    // number is used up.
    if (update::compare_versions(manifest->version, current) <= 0) return Json(nullptr);

    std::uint64_t rid;
    // Built before the manifest is moved into the store below, because it copies the texts out of
    // it.
    Json reply = {{"currentVersion", current.to_string()},
                  {"version", manifest->version_text},
                  {"date", manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr)},
                  {"body", manifest->notes ? Json(*manifest->notes) : Json(nullptr)},
                  {"rawJson", Json::parse(manifest->raw_json)}};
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
      // Taking the entry out under the lock makes a number good for one attempt: two calls with
      // the same number cannot both get it, and after a failure the page has to check again.
      manifest = std::move(it->second);
      pending_.erase(it);
    }
    if (!executable_) return fail("install failed: the running executable cannot be found");
    // Parsed before the transfer, so that an unusable key fails at once and not after a long
    // download.
    auto key = minisign::parse_public_key(settings_.pubkey);
    if (!key) return fail("update public key is invalid: " + key.error());

    ipc::Mediator& events = host_->mediator();
    auto send = [&](const char* event, Json data) {
      Json message = {{"event", event}};
      // Null data leaves the "data" member out altogether, as for "Finished".
      if (!data.is_null()) message["data"] = std::move(data);
      events.emit(channel, message);
    };

    // A bare executable name has an empty parent path, which cannot be opened as a folder; "."
    // stands for it.
    PackageFile package(executable_->parent_path().empty() ? std::filesystem::path(".") : executable_->parent_path());
    if (!package.ok()) return fail("download failed: no temporary file: " + os_error_text(errno));
    const auto now = [this] { return options_.clock ? options_.clock() : std::chrono::steady_clock::now(); };
    const auto started = now();
    auto window_start = started;
    std::uint64_t window_bytes = 0;
    std::string stopped_because;
    const RunningDownload running;

    std::size_t unreported = 0;
    int status = 0;
    http::Request request;
    request.url = manifest.url;
    // The signature is over the package file's own bytes, so they must be stored as sent, without
    // undoing a content encoding.
    request.decode_content = false;
    request.http1_only = true;
    request.connect_timeout = std::chrono::seconds(30);
    http::Hooks hooks;
    // Sets the cause and asks for the abort; a cancel takes precedence over both limits. With the
    // defaults, a window that has lasted 30 s with 1023 bytes ends the download, while 1024 bytes
    // start a new window from zero. A window is judged when the hook runs, so it can last longer
    // than the set time.
    hooks.should_abort = [&] {
      const auto at = now();
      if (running.cancelled()) {
        stopped_because = std::string(kDownloadCancelled);
      } else if (at - started >= options_.download_limit) {
        stopped_because = "download failed: not finished within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.download_limit).count()) +
                          " s";
      } else if (at - window_start >= options_.low_speed_window) {
        if (window_bytes < options_.low_speed_bytes) {
          stopped_because = "download failed: less than " + std::to_string(options_.low_speed_bytes) + " bytes in " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.low_speed_window).count()) +
                            " s";
        }
        window_start = at;
        window_bytes = 0;
      }
      return !stopped_because.empty();
    };
    hooks.on_head = [&](const http::Response& head) {
      status = head.status;
      // Refusing the head stops the transfer before an error page is written into the package. The
      // status kept above then supplies the message.
      if (status < 200 || status > 299) return false;
      Json data = Json::object();
      if (const std::string* length = http::find_header(head.headers, "Content-Length")) {
        // stoull() throws on text that does not start with a number and on overflow. The length is
        // then left out of the event, and on_body still enforces the size limit.
        try {
          const std::uint64_t declared = std::stoull(*length);
          if (declared > options_.max_package_bytes) {
            stopped_because = "download failed: the package is larger than " +
                              std::to_string(options_.max_package_bytes) + " bytes";
            return false;
          }
          data["contentLength"] = declared;
        } catch (const std::exception&) {
        }
      }
      send("Started", std::move(data));
      return true;
    };
    hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
      if (package.size() + chunk.size() > options_.max_package_bytes) {
        return fail("download failed: the package is larger than " + std::to_string(options_.max_package_bytes) +
                    " bytes");
      }
      if (auto kept = package.append(chunk); !kept) return std::move(kept).take_error();
      window_bytes += chunk.size();
      unreported += chunk.size();
      // Chunks of 16384 bytes give one event of 65536 after the fourth. The remainder is sent
      // after the transfer, so the reported lengths add up to the package size.
      if (unreported >= kProgressStep) {
        send("Progress", {{"chunkLength", unreported}});
        unreported = 0;
      }
      return true;
    };
    const http::Outcome outcome = http::perform(request, hooks);
    if (!outcome.ok()) {
      // From the most exact cause to the least: the reason a hook recorded, a failure of on_body,
      // which already carries its full text, an HTTP status outside 2xx, and last the transfer's
      // own error.
      if (!stopped_because.empty()) return fail(stopped_because);
      if (outcome.failure.kind == http::Failure::sink_failed) return fail(outcome.failure.message);
      if (status != 0 && (status < 200 || status > 299)) return fail("download failed: HTTP " + http::status_text(status));
      return fail("download failed: " + transfer_error(outcome));
    }
    if (unreported > 0) send("Progress", {{"chunkLength", unreported}});
    send("Finished", nullptr);

    auto bytes = package.view();
    if (!bytes) return std::move(bytes).take_error();
    auto comment = minisign::verify_with_comment(*key, *bytes, manifest.signature);
    if (!comment) return fail(std::string(kSignatureRefused) + ": " + comment.error());
    const std::string expected = package_file_name(manifest.version_text);
    const std::string signed_file = minisign::signed_file_name(*comment);
    // Compared as whole strings with the manifest's own spelling of the version: 3.3.0 needs
    // "lumdra-3.3.0-linux-x86_64.tar.gz", and any other spelling is refused.
    if (signed_file != expected) {
      return fail(std::string(kSignatureRefused) + ": the signature is for the file \"" + signed_file +
                  "\", not " + expected + " of version " + manifest.version_text);
    }
    if (auto installed = update::install_from_package(*executable_, *bytes, options_.max_expanded_bytes,
                                                          options_.start_probe);
        !installed) {
      return std::move(installed).take_error();
    }
    return Json(nullptr);
  }

  UpdaterOptions options_;
  PluginHost* host_ = nullptr;
  Settings settings_;
  std::optional<std::filesystem::path> executable_;
  // Guards next_rid_ and pending_. It is not held during a transfer, so a check can finish while a
  // download runs.
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, update::Manifest> pending_;
};

}  // namespace

// One step of the count ends all running downloads, as each compares it with its own start: two
// begun at 4 both stop at 5, and one begun afterwards starts from 5 and goes on.
bool cancel_update_download() {
  if (downloads_running.load() == 0) return false;
  ++cancels;
  return true;
}

PluginPtr updater_plugin(UpdaterOptions options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace lumdra::shell::plugins
