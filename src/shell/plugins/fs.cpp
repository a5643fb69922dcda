/*
 * Carries out the page's file commands on paths that the shared FsScope admits. init attaches that
 * scope to the host and adds the granted folders. handle picks a member function by command name,
 * and that function passes its path arguments through target before it acts on a file. It returns
 * a Result, which handle turns into the call's answer. mkdir is the one command here that widens
 * the scope as it runs.
 */
#include "shell/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "shell/permissions.hpp"
#include "base/base64.hpp"
#include "base/log_line.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/shown_path.hpp"
#include "platform/user_dirs.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace fs = std::filesystem;

namespace lumdra::shell::plugins {

namespace {

constexpr std::string_view kNotAvailable[] = {"open", "ftruncate", "write", "read_text_file_lines",
                                              "read_text_file_lines_next"};

// Gives texts such as "failed to read notes.txt: <cause>". Callers pass the path as the page wrote
// it, not the resolved one.
Error failed(std::string_view step, std::string_view path, const std::string& cause) {
  return fail("failed to " + std::string(step) + " " + std::string(path) + ": " + cause);
}

// The cause is the last system error, so nothing that may change errno can stand between the
// failing call and this one.
Error failed_errno(std::string_view step, std::string_view path) { return failed(step, path, last_os_error_text()); }

// Closes its descriptor at the end of the scope; a negative one comes from a failed open and is
// left alone. It must not be copied, or the same descriptor would be closed twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file into memory. The descriptor closes on each way out, after the returned
// error has been built, so close cannot change the errno reported.
Result<std::string> read_bytes(const fs::path& file, std::string_view shown) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return failed_errno("read", shown);
  std::string bytes;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      // A signal cut the read short before any data came; that is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return failed_errno("read", shown);
    }
    // Only 0 means the end of the file; a short count does not. A file of 100000 bytes may come as
    // 65536, then 34464, then 0.
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

class FsPlugin : public Plugin {
 public:
  FsPlugin(std::shared_ptr<FsScope> scope, platform::EnvLookup env) : scope_(std::move(scope)), env_(std::move(env)) {}

  std::string_view name() const override { return "fs"; }

  // Each way out returns ok(): without a grant or without user folders the plugin still starts,
  // only with no granted folders in its scope.
  Result<void> init(PluginHost& host, std::string_view settings_json) override {
    bool literal_leading_dot = true;
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // default of true stands. A setting that is not a boolean leaves it too.
    const Json settings = Json::parse(settings_json, nullptr, /*allow_exceptions=*/false);
    if (settings.is_object()) {
      auto it = settings.find("requireLiteralLeadingDot");
      if (it != settings.end() && it->is_boolean()) literal_leading_dot = it->get<bool>();
    }
    // Must come before the early returns below, so that picked paths can be admitted even when no
    // folders are granted.
    attach_fs_scope(host, scope_);
    const auto& permissions = host.context().permissions;
    const shell::Scope* granted = permissions ? permissions->global_scope("fs") : nullptr;
    if (!granted) return ok();
    Result<platform::UserDirs> dirs = platform::user_dirs(env_, host.context().config.identity.identifier);
    if (!dirs) {
      // Start-up goes on: picked paths still work through the run-time scope.
      log_line("fs", "granted folders unavailable: " + dirs.error());
      return ok();
    }
    scope_->set_granted(*granted, *dirs, literal_leading_dot);
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    // These names are rejected here instead of returning false, so the page reads "not available"
    // and not "not found".
    for (std::string_view name : kNotAvailable) {
      if (command == name) {
        call.responder.reject_text(not_available_text(call.command));
        return true;
      }
    }
    const Json args = call_args(call);
    // The operations share one signature, so the chain only chooses a member and one line below
    // calls it and answers. A new command also needs its name in the grant, or the router refuses
    // it before it gets here.
    Result<Json> (FsPlugin::*op)(const ipc::Invocation&, const Json&) = nullptr;
    if (command == "read_text_file") op = &FsPlugin::read_text_file;
    else if (command == "write_text_file") op = &FsPlugin::write_text_file;
    else if (command == "read_file") op = &FsPlugin::read_file;
    else if (command == "write_file") op = &FsPlugin::write_file;
    else if (command == "exists") op = &FsPlugin::exists;
    else if (command == "mkdir") op = &FsPlugin::mkdir;
    else if (command == "remove") op = &FsPlugin::remove;
    else if (command == "rename") op = &FsPlugin::rename;
    else if (command == "copy_file") op = &FsPlugin::copy_file;
    else if (command == "create") op = &FsPlugin::create;
    else if (command == "truncate") op = &FsPlugin::truncate;
    else if (command == "read_dir") op = &FsPlugin::read_dir;
    else return false;
    answer(call.responder, (this->*op)(call, args));
    return true;
  }

 private:
  // The path argument `key`, admitted by the scope: the page's text and the
  // path to act on.
  struct Target {
    // For error texts only; system calls get path.
    std::string shown;
    fs::path path;
  };

  // Reads the argument, turns it into the file it names and lets the scope resolve that.
  // Operations must act on the returned path and not on the page's text, because only the path has
  // been through the scope.
  Result<Target> target(const ipc::Invocation& call, const Json& args, std::string_view key) const {
    Result<std::string> text = arg<std::string>(call, args, key);
    if (!text) return std::move(text).take_error();
    // The file the page's text shows (a listing's marked form names the file listed).
    const std::optional<std::string> shown = platform::shown_path_target(*text);
    // The reason is taken from errno, so no other call may be put between the lookup and this
    // line.
    if (!shown) return fail(path_error_text(*text, errno));
    Result<fs::path> resolved = scope_->resolve(*shown);
    if (!resolved) return std::move(resolved).take_error();
    return Target{*std::move(text), *std::move(resolved)};
  }

  Result<Json> read_text_file(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    Result<std::string> bytes = read_bytes(t->path, t->shown);
    if (!bytes) return std::move(bytes).take_error();
    std::string_view view = *bytes;
    // EF BB BF is the UTF-8 byte order mark; left in, it would reach the page as an invisible
    // first character. write_text_file does not add it again, so a file read and then saved loses
    // it.
    if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
    // Json::dump throws on a string that is not valid UTF-8, so a file's raw bytes cannot go into
    // the answer as they are.
    return Json(utf8::to_lossy(view));
  }

  Result<Json> read_file(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    Result<std::string> bytes = read_bytes(t->path, t->shown);
    if (!bytes) return std::move(bytes).take_error();
    // Arbitrary bytes do not fit a JSON string, so they travel as base64, in which 3 bytes become
    // 4 characters.
    return Json(base64::encode(*bytes));
  }

  Result<Json> write_text_file(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    auto contents = arg<std::string>(call, args, "contents");
    if (!contents) return std::move(contents).take_error();
    return replace(*t, *contents);
  }

  Result<Json> write_file(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    auto data = arg<std::string>(call, args, "data");
    if (!data) return std::move(data).take_error();
    // Decoded in full before the file is touched, so bad base64 leaves the old content in place.
    Result<std::string> bytes = base64::decode(*data);
    if (!bytes) {
      return fail("invalid args `data` for command `" + call.command + "`: " + bytes.error());
    }
    return replace(*t, *bytes);
  }

  // The last step of both write commands, so their failures read alike.
  static Result<Json> replace(const Target& t, std::string_view bytes) {
    Result<void> done = platform::replace_file(t.path, bytes);
    if (!done) return failed("write", t.shown, done.error());
    return Json(nullptr);
  }

  Result<Json> exists(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as absent. Other failures, such as
    // a parent folder that may not be searched, also answer false and not an error.
    return Json(::stat(t->path.c_str(), &st) == 0);
  }

  Result<Json> mkdir(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    auto recursive = arg<std::optional<bool>>(call, args, "recursive");
    if (!recursive) return std::move(recursive).take_error();
    bool made = false;
    if (recursive->value_or(false)) {
      std::error_code ec;
      // Returns false without an error when the folder was already there, so the scope is not
      // widened for a folder this call did not make. Without recursive, an existing folder is an
      // error instead.
      made = fs::create_directories(t->path, ec);
      if (ec) return failed("create folder", t->shown, os_error_text(ec));
    } else if (::mkdir(t->path.c_str(), 0777) != 0) {
      return failed_errno("create folder", t->shown);
    } else {
      made = true;
    }
    // A folder the page made is the page's: what it puts below stays
    // reachable, however deep (a picked folder admits only its children).
    if (made) scope_->allow_directory(t->path, /*recursive=*/true);
    return Json(nullptr);
  }

  Result<Json> remove(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    auto recursive = arg<std::optional<bool>>(call, args, "recursive");
    if (!recursive) return std::move(recursive).take_error();
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder goes to unlink below and the folder
    // behind it stays.
    if (::lstat(t->path.c_str(), &st) != 0) return failed_errno("remove", t->shown);
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(t->path.c_str()) != 0) return failed_errno("remove", t->shown);
    } else if (recursive->value_or(false)) {
      std::error_code ec;
      // Not undone on failure: what was deleted before the error stays deleted.
      fs::remove_all(t->path, ec);
      if (ec) return failed("remove", t->shown, os_error_text(ec));
    } else if (::rmdir(t->path.c_str()) != 0) {
      // rmdir takes only an empty folder, so without recursive a folder with content is kept and
      // the call fails.
      return failed_errno("remove", t->shown);
    }
    return Json(nullptr);
  }

  Result<Json> rename(const ipc::Invocation& call, const Json& args) {
    auto from = target(call, args, "oldPath");
    if (!from) return std::move(from).take_error();
    auto to = target(call, args, "newPath");
    if (!to) return std::move(to).take_error();
    // Both paths have passed the scope by now. An existing file at the new path is replaced, and a
    // move to another file system fails, as rename does not copy. The error names the old path
    // even when the new one is the cause.
    if (::rename(from->path.c_str(), to->path.c_str()) != 0) return failed_errno("rename", from->shown);
    return Json(nullptr);
  }

  Result<Json> copy_file(const ipc::Invocation& call, const Json& args) {
    auto from = target(call, args, "fromPath");
    if (!from) return std::move(from).take_error();
    auto to = target(call, args, "toPath");
    if (!to) return std::move(to).take_error();
    std::error_code ec;
    // Without overwrite_existing, a file already at the destination would make the copy fail.
    fs::copy_file(from->path, to->path, fs::copy_options::overwrite_existing, ec);
    if (ec) return failed("copy", from->shown, os_error_text(ec));
    return Json(nullptr);
  }

  Result<Json> create(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    // O_TRUNC empties a file that already exists. The umask cuts the mode: 0666 under a umask of
    // 022 gives 0644. The descriptor is closed on return, leaving an empty file.
    Fd out{::open(t->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (out.fd < 0) return failed_errno("create", t->shown);
    return Json(nullptr);
  }

  Result<Json> truncate(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    auto len = arg<std::optional<std::int64_t>>(call, args, "len");
    if (!len) return std::move(len).take_error();
    // No len means 0, which empties the file. For a file of 10 bytes, 4 keeps the first 4 and 20
    // appends 10 zero bytes.
    const std::int64_t size = len->value_or(0);
    if (size < 0) return fail("invalid args `len` for command `" + call.command + "`: negative length");
    if (::truncate(t->path.c_str(), static_cast<off_t>(size)) != 0) return failed_errno("truncate", t->shown);
    return Json(nullptr);
  }

  Result<Json> read_dir(const ipc::Invocation& call, const Json& args) {
    auto t = target(call, args, "path");
    if (!t) return std::move(t).take_error();
    DirHandle dir(::opendir(t->path.c_str()));
    if (!dir) return failed_errno("read folder", t->shown);
    Json entries = Json::array();
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // must be cleared before each call, since work on the previous entry may have left a value
      // there.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return failed_errno("read folder", t->shown);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || !utf8::is_valid(name)) continue;
      struct stat st {};
      // Asked relative to the open folder, so the answer stays with the folder being listed even
      // if its path is renamed meanwhile. AT_SYMLINK_NOFOLLOW reports a link as a link, with
      // isFile and isDirectory false. When the lookup fails, the entry is still listed with all
      // three flags false.
      const bool known = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      Json e = Json::object();
      e["name"] = std::string(name);
      e["isDirectory"] = known && S_ISDIR(st.st_mode);
      e["isFile"] = known && S_ISREG(st.st_mode);
      e["isSymlink"] = known && S_ISLNK(st.st_mode);
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // Shared with the caller that supplied it and handed to the host in init, so paths admitted
  // elsewhere take effect here.
  std::shared_ptr<FsScope> scope_;
  platform::EnvLookup env_;
};

}  // namespace

// For a caller that needs its own hold on the scope or another source for the user folders.
PluginPtr fs_plugin(std::shared_ptr<FsScope> scope, platform::EnvLookup env) {
  return std::make_unique<FsPlugin>(std::move(scope), std::move(env));
}

// Starts with a fresh scope and the environment of the process.
PluginPtr fs_plugin() { return fs_plugin(std::make_shared<FsScope>(), platform::process_env()); }

}  // namespace lumdra::shell::plugins
