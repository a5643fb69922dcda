// A quit while start-up work still runs, in a process of its own.
//
//   lumdra_quit_child KIND
//
// Runs program_entry with run_app on the recording shell; once run_app has
// returned (the shell has quit), hands the shared workers a job of KIND and
// waits until it is under way, then leaves the closure:
//   sync, async, blocking   on that worker, an HTTP request to a loopback
//                           peer that accepts and never answers (the update
//                           check, a sign-in poll), then a read of the
//                           endpoint table, a static object
//   busy                    on the blocking pool, work that never looks at
//                           the quit (a long hash): 8 s of sleep
// A job that ends prints "job ended: KIND"; a static object of this file
// prints "statics destroyed" when the process's static objects go away.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "common/recording_builder.hpp"
#include "http/curl_client.hpp"
#include "http/endpoints.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace lumdra;

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

// Made before anything else of the process, so it goes away last.
struct Farewell {
  ~Farewell() { say("statics destroyed"); }
} farewell;

bool handles_nothing(ipc::Invocation&) { return false; }

// A loopback listener that accepts and never answers; its port.
int silent_listener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listener");
    std::exit(3);
  }
  port = ntohs(addr.sin_port);
  return fd;
}

void hand_work(const std::string& kind) {
  runtime::Runtime& workers = runtime::shared();
  if (kind == "busy") {
    auto started = std::make_shared<std::promise<void>>();
    workers.blocking.post([started] {
      say("job started");
      started->set_value();
      std::this_thread::sleep_for(std::chrono::seconds(8));
      say("job ended: busy");
    });
    started->get_future().wait();
    return;
  }
  int port = 0;
  const int listener = silent_listener(port);
  auto job = [port, kind] {
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/manifest.json";
    request.timeout = std::chrono::seconds(30);
    const http::Outcome outcome = http::perform(request);
    const std::string host = http::endpoint("update_host");
    say("job ended: " + kind + (outcome.ok() ? " (answered)" : " (" + outcome.failure.message + ")") +
        (host.empty() ? "" : " after reading the table"));
  };
  if (kind == "sync") {
    workers.sync.post(job);
  } else if (kind == "async") {
    workers.async.post(job);
  } else if (kind == "blocking") {
    workers.blocking.post(job);
  } else {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    std::exit(2);
  }
  // The request is under way once the peer has its connection.
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) std::exit(4);
  say("job started");
  // Held open, unanswered, until the process ends.
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "async";
  shell::RecordingBuilder builder;
  return app::program_entry(argc, argv, [&] {
    app::run_app(builder, app::generate_app_context, handles_nothing);
    hand_work(kind);
  });
}
