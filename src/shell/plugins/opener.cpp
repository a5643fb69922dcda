/*
 * Answers the page's requests to open a URL, open a path or show a path's folder, and starts
 * xdg-open for those admitted. URLs are judged by the allow and deny patterns that init copies
 * from the "opener" scope, paths by an FsScope that is either passed in or found through the host.
 * Each request goes from handle to open_url or open_path, which check it and then call the
 * Launcher. init must run before URLs can be admitted, since the pattern lists are empty until
 * then.
 */
#include "shell/plugins/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "shell/permissions.hpp"
#include "base/os_error.hpp"
#include "base/wildcard.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugins/plugin_args.hpp"

extern char** environ;

namespace lumdra::shell::plugins {

namespace {


// The URL with its scheme in lower case; nothing when it has no valid
// scheme or holds what a URL parser would strip or reject.
std::optional<std::string> canonical_scheme(std::string_view url) {
  if (url.empty() || url.front() == ' ' || url.back() == ' ') return std::nullopt;
  for (char c : url) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; the cast
    // keeps UTF-8 text from being taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii::is_alpha(url[0])) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!ascii::is_alpha(c) && !ascii::is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out.push_back(ascii::to_lower(c));
  }
  out.append(url.substr(colon));
  return out;
}

std::string with_suffix(const std::optional<std::string>& with) { return with ? " with " + *with : std::string(); }

// Success means only that the process started; its exit status is not reported. posix_spawnp
// returns the error number itself, so the error text is made from rc, not errno.
Result<void> spawn_xdg_open(const std::string& target) {
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail("failed to open " + target + ": " + os_error_text(rc));
  // An ended child stays a zombie until it is waited for. The thread holds its own copy of pid and
  // so can outlive this call, and it repeats waitpid when a signal interrupts it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

class XdgOpenLauncher : public Launcher {
 public:
  Result<void> open(const std::string& target) override { return spawn_xdg_open(target); }
  Result<void> reveal(const std::string& path) override {
    // "/a/b.txt" gives "/a". A bare name has an empty parent, and "/" is opened for it.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return spawn_xdg_open(folder.empty() ? std::string("/") : folder.string());
  }
};

// Checks requests against the scopes and leaves the launching to the Launcher, so another launcher
// can be put in without changing the checks.
class OpenerPlugin : public Plugin {
 public:
  OpenerPlugin(std::shared_ptr<FsScope> fs_scope, std::shared_ptr<Launcher> launcher)
      : fs_scope_(std::move(fs_scope)), launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "opener"; }

  // Scope values without a url are skipped. Without permissions or an "opener" scope both lists
  // stay empty and url_admitted refuses each URL.
  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    const auto& permissions = host.context().permissions;
    if (const shell::Scope* scope = permissions ? permissions->global_scope("opener") : nullptr) {
      for (const shell::ScopeValue& v : scope->allow) {
        if (v.url) allow_.push_back(*v.url);
      }
      for (const shell::ScopeValue& v : scope->deny) {
        if (v.url) deny_.push_back(*v.url);
      }
    }
    return ok();
  }

  // Returning false leaves the call unanswered and says the command is not one of this plugin's;
  // each known command is answered once, with its result or its error.
  bool handle(std::string_view command, ipc::Invocation& call) override {
    const Json args = call_args(call);
    if (command == "open_url") answer(call.responder, open_url(call, args));
    else if (command == "open_path") answer(call.responder, open_path(call, args, false));
    else if (command == "reveal_item_in_dir") answer(call.responder, open_path(call, args, true));
    else return false;
    return true;
  }

  std::string page_script() const override { return std::string(opener_page_script()); }

 private:
  bool url_admitted(std::string_view url) const {
    for (const std::string& d : deny_) {
      if (url_pattern_matches(d, url)) return false;
    }
    for (const std::string& a : allow_) {
      if (url_pattern_matches(a, url)) return true;
    }
    return false;
  }

  Result<void> open_url(const ipc::Invocation& call, const Json& args) {
    auto url = arg<std::string>(call, args, "url");
    if (!url) return std::move(url).take_error();
    auto with = arg<std::optional<std::string>>(call, args, "with");
    if (!with) return std::move(with).take_error();
    if (*with || !url_admitted(*url)) return fail(not_allowed_url_text(*url, *with));
    // The launcher gets the URL as the page sent it; the lowered scheme serves the matching only.
    return launcher_->open(*url);
  }

  // Serves open_path and reveal_item_in_dir, which share the scope check and the refusal text. For
  // a reveal, "with" is not read and stays empty.
  Result<void> open_path(const ipc::Invocation& call, const Json& args, bool reveal) {
    auto path = arg<std::string>(call, args, "path");
    if (!path) return std::move(path).take_error();
    std::optional<std::string> with;
    if (!reveal) {
      auto named = arg<std::optional<std::string>>(call, args, "with");
      if (!named) return std::move(named).take_error();
      with = *named;
    }
    // Looked up on each call, not in init, so a scope that the fs plugin attaches after this
    // plugin's init is still found.
    const std::shared_ptr<FsScope> scope = fs_scope_ ? fs_scope_ : (host_ ? attached_fs_scope(*host_) : nullptr);
    if (with || !scope) return fail(not_allowed_path_text(*path, with));
    Result<std::filesystem::path> resolved = scope->resolve(*path);
    if (!resolved) return fail(not_allowed_path_text(*path, with));
    // What is launched is the path that resolve returned, not the text of the request, so the path
    // opened is the one the scope admitted.
    return reveal ? launcher_->reveal(resolved->string()) : launcher_->open(resolved->string());
  }

  std::shared_ptr<FsScope> fs_scope_;
  std::shared_ptr<Launcher> launcher_;
  // Not owned; null until init, and the host must outlive its use here.
  PluginHost* host_ = nullptr;
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

}  // namespace

std::shared_ptr<Launcher> xdg_open_launcher() { return std::make_shared<XdgOpenLauncher>(); }

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto canonical = canonical_scheme(url);
  auto canonical_pattern = canonical_scheme(pattern);
  return canonical && canonical_pattern && wildcard_match(*canonical_pattern, *canonical, /*question_mark=*/false);
}

std::string not_allowed_url_text(std::string_view url, const std::optional<std::string>& with) {
  return "Not allowed to open url " + std::string(url) + with_suffix(with);
}

std::string not_allowed_path_text(std::string_view path, const std::optional<std::string>& with) {
  return "Not allowed to open path " + std::string(path) + with_suffix(with);
}

PluginPtr opener_plugin(std::shared_ptr<FsScope> fs_scope, std::shared_ptr<Launcher> launcher) {
  return std::make_unique<OpenerPlugin>(std::move(fs_scope), std::move(launcher));
}

// The null scope makes open_path ask the host for the one the fs plugin attached.
PluginPtr opener_plugin() { return opener_plugin(nullptr, xdg_open_launcher()); }

}  // namespace lumdra::shell::plugins
