// lumdra-cmd: runs the program's commands outside the window, through the
// same router and dispatcher the page uses. A developer and test tool; not
// part of the shipped application.
//
//   lumdra-cmd NAME ['JSON']   one call; prints the JSON reply (exit 0) or
//                              the error text (exit 1) on stdout, and
//                              nothing else: the core's diagnostic lines
//                              land on stderr, as with --serve
//   lumdra-cmd --serve         JSON lines on stdin: {"id", "cmd", "args"};
//                              replies {"id", "ok", "value"} and events
//                              {"event", "payload"} on stdout, and nothing
//                              else: the core's diagnostic lines, which it
//                              writes to standard output, land on stderr
//                              here. When stdin
//                              ends, running downloads are cancelled and
//                              the host exits once its calls have answered
//                              (after 30 s at the latest)
//   lumdra-cmd --serve-http ADDRESS:PORT
//                              serves the embedded web UI and carries its
//                              calls and events over HTTP (serve_http.hpp)
//
// "--endpoints FILE", before or after the mode flag, lays the endpoints JSON
// in FILE (the shape of assets/endpoints.json, any subset) over the built-in
// table first. "--pick-folder DIR" (with --serve-http) answers every folder
// dialog with DIR, as a user picking it would. LUMDRA_CA_FILE, when set, names the PEM trust anchors of
// every request that names none (the TLS fakes' throw-away CA).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "shell/standard_mediator.hpp"
#include "base/json.hpp"
#include "http/curl_client.hpp"
#include "http/downloads/download_registry.hpp"
#include "http/endpoints.hpp"
#include "ipc/call_message.hpp"
#include "ipc/json_scan.hpp"
#include "line_reader.hpp"
#include "runtime/memory_return.hpp"
#include "serve_http.hpp"
#include "shell/command_router.hpp"

namespace {

using lumdra::Json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes whole lines to `out` from any thread.
class LineWriter {
 public:
  explicit LineWriter(FILE* out) : out_(out) {}
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  FILE* out_;
};

// Standard output as a stream of its own, with file descriptor 1 pointed at
// standard error, so neither the core's diagnostic lines (log_line writes
// them to standard output) nor a stray write (a library's) lands inside a
// reply.
FILE* take_stdout() {
  std::fflush(stdout);
  const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0) return stdout;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* out = ::fdopen(replies, "w");
  return out ? out : stdout;
}

// How long calls may still take once the input has closed.
constexpr std::chrono::seconds kCloseGrace{30};

class CmdMediator : public lumdra::shell::StandardMediator {
 public:
  explicit CmdMediator(LineWriter* events) : events_(events) {}
  void emit(const std::string& event, const Json& payload) override {
    Json line = {{"event", event}, {"payload", payload}};
    if (events_) {
      events_->write(dump(line));
    } else {
      std::fprintf(stderr, "%s\n", dump(line).c_str());
    }
  }

 private:
  LineWriter* events_;
};

// Counts calls in flight so the host waits for all of them before it exits.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) cv_.notify_all();
  }
  // False when calls are still running after `limit`.
  bool wait_idle_for(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

lumdra::shell::CommandRouter make_router() {
  return lumdra::shell::CommandRouter(lumdra::app::start_command);
}

int run_one(const std::string& name, std::string args) {
  FILE* out = take_stdout();
  CmdMediator mediator(nullptr);
  auto router = make_router();
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false, ok = false;
  std::string reply;

  lumdra::ipc::Invocation call;
  call.command = name;
  call.args_json = std::move(args);
  call.app = &mediator;
  call.responder = lumdra::ipc::Responder([&](bool success, std::string json) {
    std::lock_guard lock(mutex);
    ok = success;
    reply = std::move(json);
    done = true;
    cv.notify_all();
  });
  router.route(std::move(call));
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });

  if (ok) {
    std::fprintf(out, "%s\n", reply.c_str());
    std::fflush(out);
    return 0;
  }
  Json error = Json::parse(reply, nullptr, false);
  std::fprintf(out, "%s\n", error.is_string() ? error.get<std::string>().c_str() : reply.c_str());
  std::fflush(out);
  return 1;
}

int serve() {
  // Keeps the host near its idle size after a burst of calls.
  lumdra::runtime::MemoryReturner returner;
  LineWriter out(take_stdout());
  CmdMediator mediator(&out);
  auto router = make_router();
  Pending pending;
  // A pipe's default 64 KiB makes a call of megabytes thousands of reads,
  // each a wake-up on both sides; ignored where stdin is no pipe.
  (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  lumdra::cmd::LineReader input(STDIN_FILENO);
  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto message = lumdra::ipc::take_call_message(line);
    if (!message) {
      // The id of a request that is an object, when it has a plain one.
      Json id;
      if (auto scanned = lumdra::ipc::scan_object(line); scanned && scanned->find("id") && !scanned->find("id")->too_deep) {
        id = Json::parse(scanned->find("id")->value, nullptr, false);
        if (id.is_discarded()) id = nullptr;
      }
      out.write(dump({{"id", id}, {"ok", false}, {"value", message.error()}}));
      continue;
    }
    lumdra::ipc::Invocation call;
    call.command = std::move(message->command);
    call.args_json = std::move(message->args_json);
    call.app = &mediator;
    Json id = Json::parse(message->id_json);
    pending.add();
    call.responder = lumdra::ipc::Responder([&out, &pending, id](bool ok, std::string json) {
      Json value = Json::parse(json, nullptr, false);
      out.write(dump({{"id", id}, {"ok", ok}, {"value", value.is_discarded() ? Json(json) : value}}));
      pending.done();
    });
    router.route(std::move(call));
  }
  // The input has closed: no caller waits for long work any more. Downloads
  // stop (each answers "下载已取消" and leaves no file); the other calls get a
  // while to answer, then the host leaves without them.
  lumdra::http::cancel_every_download();
  if (!pending.wait_idle_for(kCloseGrace)) {
    std::fprintf(stderr, "[lumdra-cmd] input closed; leaving calls still running\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

bool load_endpoints(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "lumdra-cmd: cannot read %s\n", path);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const auto applied = lumdra::http::override_endpoints_text(text.str());
  if (!applied) std::fprintf(stderr, "lumdra-cmd: %s: %s\n", path, applied.error().c_str());
  return applied.ok();
}

void usage() {
  std::fprintf(stderr,
               "usage: lumdra-cmd [--endpoints FILE] NAME ['JSON arguments']\n"
               "       lumdra-cmd [--endpoints FILE] --serve\n"
               "       lumdra-cmd [--endpoints FILE] [--pick-folder DIR] --serve-http 127.0.0.1:PORT\n"
               "(--endpoints FILE may also follow the mode flag)\n");
}

}  // namespace

int main(int argc, char** argv) {
  lumdra::runtime::bound_allocator_arenas();
  // Tests serve TLS fakes under a throw-away CA.
  if (const char* ca = std::getenv("LUMDRA_CA_FILE"); ca && *ca) lumdra::http::set_fallback_ca_file(ca);
  std::vector<std::string> args;
  bool endpoints_loaded = false;
  std::string picked_folder;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--pick-folder") {
      if (i + 1 >= argc) {
        usage();
        return 2;
      }
      picked_folder = argv[++i];
      continue;
    }
    if (std::string_view(argv[i]) == "--endpoints") {
      if (i + 1 >= argc) {
        usage();
        return 2;
      }
      if (!load_endpoints(argv[++i])) return 2;
      endpoints_loaded = true;
      continue;
    }
    args.emplace_back(argv[i]);
  }
  if (args.empty()) {
    usage();
    return 2;
  }
  const std::string& first = args[0];
  if (first == "--serve") return serve();
  if (first == "--serve-http") {
    if (args.size() != 2) {
      usage();
      return 2;
    }
    lumdra::cmd::ServeHttpOptions options;
    options.page_endpoints = endpoints_loaded;
    options.picked_folder = picked_folder;
    return lumdra::cmd::run_serve_http(args[1], options);
  }
  if (first == "--help" || first == "-h") {
    usage();
    return 0;
  }
  if (args.size() > 2) {
    usage();
    return 2;
  }
  return run_one(first, args.size() == 2 ? args[1] : "{}");
}
