/*
 * Gives the page base folders and does its path arithmetic on text. handle passes each command
 * through on_path, on_paths or a method of its own, which read the arguments and turn a bad one
 * into the call's error. The arithmetic never looks at the disk or follows links; only "resolve"
 * asks for the working folder. resolve_directory takes its folder from the mediator or from the
 * user folders that the environment gives, then joins the rest with the same text functions.
 */
#include "shell/plugins/path.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/mediator.hpp"
#include "base/utf8.hpp"
#include "platform/user_dirs.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace fs = std::filesystem;

namespace lumdra::shell::plugins {

namespace {

// Keeps the segments as a stack that ".." pops, so "/a/./b/../c/" becomes "/a/c". As this is
// purely lexical, the result can name another place than the disk would when a segment is a link.
std::string normalize_text(std::string_view p) {
  const bool absolute = p.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t slash = p.find('/', start);
    const std::string_view seg = p.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (seg == "..") {
      // A ".." with nothing left to pop is dropped in an absolute path, since the root has no
      // parent, and kept in a relative one: "/../x" gives "/x", "a/../../b" gives "../b". A kept
      // ".." must not be popped by the next, or "../.." would cancel out.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(seg);
      }
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Only a relative path can end up empty here, as an absolute one has at least its "/".
  return out.empty() ? "." : out;
}

// Empty parts are skipped so that a leading one does not make the result absolute: "" and "a" give
// "a", not "/a". A later part that starts with '/' does not start anew, unlike in resolve_text:
// "a" and "/b" give "a/b".
std::string join_text(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize_text(joined);
}

// Stops at one character, so "/" and "//" both give "/" and the root is not lost.
std::string_view without_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// "/a/b/" gives "b"; the root and an empty path give an empty name, which basename and extname
// turn into errors. The result is a view into the caller's text.
std::string_view last_name(std::string_view p) {
  p = without_trailing_slashes(p);
  if (p == "/") return {};
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Holds only the environment lookup and the host; the arithmetic is in static methods and free
// functions that use neither.
class PathPlugin : public Plugin {
 public:
  explicit PathPlugin(platform::EnvLookup env) : env_(std::move(env)) {}

  std::string_view name() const override { return "path"; }

  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    return ok();
  }

  // Returning false leaves the call unanswered, for a command that is not known here.
  bool handle(std::string_view command, ipc::Invocation& call) override {
    const Json args = call_args(call);
    if (command == "resolve_directory") answer(call.responder, resolve_directory(call, args));
    else if (command == "join") answer(call.responder, on_paths(call, args, join_text));
    else if (command == "resolve") answer(call.responder, on_paths(call, args, resolve_text));
    else if (command == "normalize") answer(call.responder, on_path(call, args, [](std::string_view p) -> Result<Json> {
      return Json(normalize_text(p));
    }));
    else if (command == "basename") answer(call.responder, basename(call, args));
    else if (command == "dirname") answer(call.responder, on_path(call, args, dirname));
    else if (command == "extname") answer(call.responder, on_path(call, args, extname));
    else if (command == "is_absolute") answer(call.responder, on_path(call, args, [](std::string_view p) -> Result<Json> {
      return Json(p.starts_with('/'));
    }));
    else return false;
    return true;
  }

 private:
  static std::string resolve_text(const std::vector<std::string>& paths) {
    std::error_code ec;
    std::string resolved = fs::current_path(ec).string();
    // Without a working folder, for instance when it was deleted, relative parts are taken from
    // the root, so that the result is still absolute.
    if (ec) resolved = "/";
    for (const std::string& p : paths) {
      if (p.empty()) continue;
      // An absolute part throws away all before it: from "/w", the parts "a", "/b", "c" go through
      // "/w/a" and "/b" to "/b/c".
      resolved = p.starts_with('/') ? p : resolved + "/" + p;
    }
    return normalize_text(resolved);
  }

  // Here f returns plain text and cannot fail; in on_path it returns a Result, because extname
  // can.
  template <class F>
  static Result<Json> on_paths(const ipc::Invocation& call, const Json& args, F f) {
    auto paths = arg<std::vector<std::string>>(call, args, "paths");
    if (!paths) return std::move(paths).take_error();
    return Json(f(*paths));
  }

  template <class F>
  static Result<Json> on_path(const ipc::Invocation& call, const Json& args, F f) {
    auto path = arg<std::string>(call, args, "path");
    if (!path) return std::move(path).take_error();
    return f(*path);
  }

  // "/a/b/" first loses its end slash and gives "/a"; "/" gives itself. The second trim handles
  // doubled slashes: "/a//b" is cut to "/a/" and then to "/a". Other segments are not normalised.
  static Result<Json> dirname(std::string_view p) {
    p = without_trailing_slashes(p);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return Json(".");
    if (slash == 0) return Json("/");
    return Json(std::string(without_trailing_slashes(p.substr(0, slash))));
  }

  static Result<Json> extname(std::string_view p) {
    const std::string_view name = last_name(p);
    const std::size_t dot = name.rfind('.');
    // A dot at the start marks a hidden file and a dot at the end has nothing after it, so
    // ".profile", "a." and ".." have no extension, while "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
      return fail("path has no extension: " + std::string(p));
    }
    return Json(std::string(name.substr(dot + 1)));
  }

  static Result<Json> basename(const ipc::Invocation& call, const Json& args) {
    auto path = arg<std::string>(call, args, "path");
    if (!path) return std::move(path).take_error();
    auto ext = arg<std::optional<std::string>>(call, args, "ext");
    if (!ext) return std::move(ext).take_error();
    // The name is a view into path, which must stay alive until the copy is made in the return.
    std::string_view name = last_name(*path);
    if (name.empty()) return fail("path has no basename: " + *path);
    // The name must be longer than ext, so ".txt" with ext ".txt" stays whole. ext is cut exactly
    // as given: "a.txt" gives "a" for ".txt" but "a." for "txt".
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
      name.remove_suffix((*ext)->size());
    }
    return Json(std::string(name));
  }

  Result<Json> resolve_directory(const ipc::Invocation& call, const Json& args) {
    auto directory = arg<std::string>(call, args, "directory");
    if (!directory) return std::move(directory).take_error();
    auto path = arg<std::optional<std::string>>(call, args, "path");
    if (!path) return std::move(path).take_error();
    Result<fs::path> base = base_folder(*directory);
    if (!base) return std::move(base).take_error();
    // A folder name on disk may hold bytes that are not UTF-8, which JSON text cannot carry.
    std::string text = utf8::to_lossy(base->string());
    // The page's part is always put below the base, even with a leading '/', but its ".." segments
    // can climb out: "/h/u" with "../x" gives "/h/x". Without a part the base is returned as it
    // is, not normalised.
    if (*path) text = join_text({text, **path});
    return Json(text);
  }

  Result<fs::path> base_folder(const std::string& directory) {
    const std::string identifier = host_ ? host_->context().config.identity.identifier : platform::kAppIdentifier;
    // With a host, the mediator's folder is the answer for both names; the app_data of user_dirs
    // further down serves only when init has not run.
    if (directory == "AppData" || directory == "AppLocalData") {
      if (host_) return host_->mediator().app_data_dir();
    }
    static constexpr std::string_view kKnown[] = {"AppData", "AppLocalData", "AppCache", "AppConfig", "Home",
                                                  "Document", "Download", "Desktop", "Temp"};
    bool known = false;
    // Names are checked before the environment is read, so an unknown one gets its own error even
    // where the user folders cannot be found.
    for (std::string_view k : kKnown) known = known || directory == k;
    if (!known) return fail("unknown directory: " + directory);
    Result<platform::UserDirs> dirs = platform::user_dirs(env_, identifier);
    if (!dirs) return std::move(dirs).take_error();
    if (directory == "AppData" || directory == "AppLocalData") return dirs->app_data;
    if (directory == "AppCache") return dirs->app_cache;
    if (directory == "AppConfig") return dirs->app_config;
    if (directory == "Home") return dirs->home;
    if (directory == "Document") return dirs->document;
    if (directory == "Download") return dirs->download;
    if (directory == "Desktop") return dirs->desktop;
    // "Temp" is the one known name left at this point. A name added to kKnown without a branch
    // above would end here and give the temporary folder.
    return dirs->temp;
  }

  platform::EnvLookup env_;
  // Not owned; null until init, which base_folder allows for by falling back to kAppIdentifier.
  PluginHost* host_ = nullptr;
};

}  // namespace

PluginPtr path_plugin(platform::EnvLookup env) { return std::make_unique<PathPlugin>(std::move(env)); }

}  // namespace lumdra::shell::plugins
