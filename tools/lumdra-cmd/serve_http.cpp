#include "serve_http.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "assets/asset_resolver.hpp"
#include "assets/asset_store.hpp"
#include "assets/content_policy.hpp"
#include "app/dispatcher.hpp"
#include "shell/standard_mediator.hpp"
#include "base/json.hpp"
#include "connection_gate.hpp"
#include "event_hub.hpp"
#include "ipc/call_message.hpp"
#include "headless_host.hpp"
#include "shell/command_router.hpp"
#include "shell/plugin_router.hpp"

namespace lumdra::cmd {
namespace {

using lumdra::Json;

constexpr std::string_view kInvokePath = "/__lumdra/invoke";
constexpr std::string_view kEventsPath = "/__lumdra/events";
// The page's query key of an endpoints override (ui/src/shell/ipc.ts).
constexpr const char* kEndpointsQueryKey = "lumdraEndpoints";
// Set by the host itself on a request whose Accept-Encoding takes Brotli.
constexpr const char* kTakesBrotli = "X-Lumdra-Takes-Brotli";
// Connections the system queues for the accept loop.
constexpr int kListenBacklog = 512;
// Requests one connection may carry before the server closes it.
constexpr std::size_t kKeepAliveRequests = 100'000;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A loopback address to bind, in its canonical text ("127.0.0.1", "::1").
struct Endpoint {
  std::string address;
  bool v6 = false;
  int port = 0;

  // The address as it stands in a URL or a Host header.
  std::string url_host() const { return v6 ? "[" + address + "]" : address; }
};

// "127.x.y.z:PORT" or "[::1]:PORT"; the error text otherwise.
std::optional<Endpoint> parse_endpoint(std::string_view text, std::string& error) {
  const std::string usage =
      "lumdra-cmd: --serve-http expects ADDRESS:PORT, e.g. 127.0.0.1:0 or [::1]:8080, not '" + std::string(text) +
      "'";
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = usage;
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  int port = -1;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || port_text.size() > 5 || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    error = usage;
    return std::nullopt;
  }

  Endpoint endpoint;
  endpoint.port = port;
  char canonical[INET6_ADDRSTRLEN] = {};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr a6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &a6) != 1) {
      error = usage;
      return std::nullopt;
    }
    if (!IN6_IS_ADDR_LOOPBACK(&a6)) {
      error = "lumdra-cmd: --serve-http listens on loopback only (127.0.0.0/8 or [::1]), not " + std::string(host);
      return std::nullopt;
    }
    ::inet_ntop(AF_INET6, &a6, canonical, sizeof canonical);
    endpoint.v6 = true;
  } else {
    const std::string plain(host);
    in_addr a4{};
    if (::inet_pton(AF_INET, plain.c_str(), &a4) != 1) {
      in6_addr a6{};
      // A bare IPv6 address, or a name: neither is taken.
      error = ::inet_pton(AF_INET6, plain.c_str(), &a6) == 1 && !IN6_IS_ADDR_LOOPBACK(&a6)
                  ? "lumdra-cmd: --serve-http listens on loopback only (127.0.0.0/8 or [::1]), not " + plain
                  : usage;
      return std::nullopt;
    }
    if ((ntohl(a4.s_addr) >> 24) != 127) {
      error = "lumdra-cmd: --serve-http listens on loopback only (127.0.0.0/8 or [::1]), not " + plain;
      return std::nullopt;
    }
    ::inet_ntop(AF_INET, &a4, canonical, sizeof canonical);
  }
  endpoint.address = canonical;
  return endpoint;
}

std::optional<std::string> random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

// Compares in time that depends only on the lengths.
bool token_matches(std::string_view given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The command calls in flight over HTTP. A request handler waits here for its
// call's answer; close() releases the waiting handlers at shutdown, and the
// host then waits for the commands themselves to answer.
class CallBoard {
 public:
  struct Answer {
    bool ok = false;
    std::string json;
  };
  struct Slot {
    std::optional<Answer> answer;
  };

  // A slot for one call; nothing once closed.
  std::shared_ptr<Slot> open() {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    ++unanswered_;
    return std::make_shared<Slot>();
  }

  // From whichever thread answers the call; once per slot.
  void answer(Slot& slot, bool ok, std::string json) {
    {
      std::lock_guard lock(mutex_);
      slot.answer = Answer{ok, std::move(json)};
      --unanswered_;
    }
    cv_.notify_all();
  }

  // The call's answer; nothing when the board closes first.
  std::optional<Answer> wait(Slot& slot) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return slot.answer.has_value() || closed_; });
    if (slot.answer) return std::move(slot.answer);
    return std::nullopt;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // Whether every call opened so far was answered within `timeout`.
  bool wait_idle_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return unanswered_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int unanswered_ = 0;
  bool closed_ = false;
};

// The application handle of the HTTP host: events go to the open streams.
class HttpMediator : public shell::StandardMediator {
 public:
  explicit HttpMediator(EventHub& hub) : hub_(hub) {}
  void emit(const std::string& event, const Json& payload) override {
    hub_.publish(dump({{"event", event}, {"payload", payload}}));
  }

 private:
  EventHub& hub_;
};

// The connection ends after this response.
void close_after(httplib::Response& res) {
  res.set_header("Connection", "close");
  GuardedServer::close_after_response();
}

void reply_json(httplib::Response& res, int status, bool ok, const Json& value) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dump({{"ok", ok}, {"value", value}}), "application/json");
}

class HttpHost {
 public:
  HttpHost(const Endpoint& endpoint, std::string token, const ServeHttpOptions& options)
      : endpoint_(endpoint),
        token_(std::move(token)),
        options_(options),
        store_(std::make_shared<const assets::AssetStore>(assets::embedded::asset_tables())),
        mediator_(hub_),
        plugin_host_(mediator_, options.picked_folder),
        router_(app::start_command, shell::make_plugin_router(plugin_host_, plugin_host_.plugins())) {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(kKeepAliveRequests);
    server_.set_payload_max_length(options_.max_body);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!host_allowed(req)) {
        res.status = 403;
        close_after(res);
        res.set_content("forbidden: unexpected Host header", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Compressing on loopback only costs time: the library's Brotli runs at
      // its slowest level, about a second per megabytes-large bundle or reply.
      // The request object is the server's own, not const, so this is sound.
      // Whether the client takes Brotli is kept for the asset handler under
      // a name of our own, which a client cannot set.
      auto& headers = const_cast<httplib::Request&>(req).headers;
      const bool takes_brotli = assets::accepts_brotli(req.get_header_value("Accept-Encoding"));
      headers.erase("Accept-Encoding");
      headers.erase(kTakesBrotli);
      if (takes_brotli) headers.emplace(kTakesBrotli, "1");
      if (req.method == "POST" && req.path == kInvokePath) {
        // Runs before the body is read: a caller without the token sends
        // nothing that is kept.
        if (!token_matches(req.get_header_value("X-Lumdra-Token"), token_)) {
          close_after(res);
          reply_json(res, 403, false, "IPC token refused");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (req.get_header_value<std::uint64_t>("Content-Length") > options_.max_body) {
          close_after(res);
          reply_json(res, 413, false, "invalid request: the body is larger than the host takes");
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      if (req.method != "GET" && req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
      if (req.path == kEventsPath) {
        serve_events(req, res);
      } else {
        serve_asset(req, res);
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Post(std::string(kInvokePath), [this](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& read) {
      std::string body;
      const auto deadline = std::chrono::steady_clock::now() + options_.body_deadline;
      bool late = false;
      read([&](const char* data, std::size_t size) {
        if (std::chrono::steady_clock::now() > deadline) {
          late = true;
          return false;
        }
        body.append(data, size);
        return body.size() <= options_.max_body;
      });
      if (late || body.size() > options_.max_body) {
        close_after(res);
        reply_json(res, late ? 408 : 413, false,
                   late ? "invalid request: the body arrived too slowly" : "invalid request: the body is too large");
        return;
      }
      invoke(req, body, res);
    });
  }

  // The bound port, or -1.
  int bind() {
    if (endpoint_.port == 0) {
      endpoint_.port = server_.bind_to_any_port(endpoint_.address);
    } else if (!server_.bind_to_port(endpoint_.address, endpoint_.port)) {
      endpoint_.port = -1;
    }
    if (endpoint_.port > 0) {
      server_.widen_backlog(kListenBacklog);
      const std::string port = ":" + std::to_string(endpoint_.port);
      origin_ = "http://127.0.0.1" + port;
      allowed_hosts_ = {"127.0.0.1" + port, "localhost" + port};
      if (endpoint_.url_host() != "127.0.0.1") allowed_hosts_.push_back(endpoint_.url_host() + port);
    }
    return endpoint_.port;
  }

  // Serves on a thread of its own; false when the server ended at once.
  bool start() {
    listener_ = std::thread([this] {
      server_.listen_after_bind();
      listen_returned_ = true;
    });
    // stop() is a no-op until the server runs, so do not return before it does.
    while (!server_.is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !listen_returned_;
  }

  std::string url() const { return "http://" + endpoint_.url_host() + ":" + std::to_string(endpoint_.port) + "/"; }
  const std::string& token() const { return token_; }

  // Ends the event streams, releases the waiting calls, and stops the server.
  void stop() {
    hub_.close();
    calls_.close();
    server_.stop();
    if (listener_.joinable()) listener_.join();
    server_.close_gate();
  }

  bool drain(std::chrono::milliseconds timeout) { return calls_.wait_idle_for(timeout); }

 private:
  bool host_allowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    const std::string host = req.get_header_value("Host");
    for (const auto& allowed : allowed_hosts_) {
      if (host == allowed) return true;
    }
    return false;
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) const {
    // The page points its drive requests, signed-in cookies included, where
    // this query says: only a host started for fakes serves such a page.
    if (!options_.page_endpoints && req.has_param(kEndpointsQueryKey)) {
      res.status = 403;
      res.set_header("Cache-Control", "no-store");
      res.set_content("forbidden: this host was started without an endpoints file", "text/plain");
      return;
    }
    // The raw target: the resolver does its own decoding and ignores the query.
    const std::string& target = req.target.empty() ? req.path : req.target;
    assets::AssetResponse asset = assets_.resolve(target, origin_, req.has_header(kTakesBrotli),
                                                  assets::kContentSecurityPolicy);
    res.status = asset.status;
    // As set_header, which scans a value a byte at a time: the page's policy
    // header runs to kilobytes.
    for (auto& [name, value] : asset.headers) {
      if (value.find('\r') == std::string::npos && value.find('\n') == std::string::npos) {
        res.headers.emplace(std::move(name), std::move(value));
      }
    }
    res.set_content(std::move(asset.body), asset.content_type);
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!token_matches(req.get_param_value("token"), token_)) {
      close_after(res);
      res.status = 403;
      res.set_content("IPC token refused", "text/plain");
      return;
    }
    const auto id = hub_.subscribe();
    if (!id) {
      res.status = 503;
      res.set_content("lumdra-cmd is shutting down", "text/plain");
      return;
    }
    res.status = 200;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id = *id](size_t offset, httplib::DataSink& sink) {
          std::string frame;
          if (offset == 0) {
            // Opens the stream for the client before the first event.
            frame = ": lumdra-cmd events\n\n";
          } else {
            std::string message;
            switch (hub_.next(id, options_.heartbeat, message)) {
              case EventHub::Wait::message:
                frame = "data: " + message + "\n\n";
                break;
              case EventHub::Wait::timeout:
                frame = ": keep-alive\n\n";
                break;
              case EventHub::Wait::closed:
                sink.done();
                return true;
            }
          }
          return sink.write(frame.data(), frame.size());
        },
        [this, id = *id](bool) { hub_.unsubscribe(id); });
  }

  void invoke(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    if (!token_matches(req.get_header_value("X-Lumdra-Token"), token_)) {
      reply_json(res, 403, false, "IPC token refused");
      return;
    }
    auto message = ipc::read_call_message(body);
    if (!message) {
      reply_json(res, 400, false, message.error());
      return;
    }
    auto slot = calls_.open();
    if (!slot) {
      reply_json(res, 503, false, "lumdra-cmd is shutting down");
      return;
    }
    ipc::Invocation call;
    call.command = std::move(message->command);
    call.args_json = std::move(message->args_json);
    call.window = "main";
    call.origin = origin_;
    call.local = true;
    call.app = &mediator_;
    call.responder = ipc::Responder(
        [this, slot](bool ok, std::string json) { calls_.answer(*slot, ok, std::move(json)); });
    router_.route(std::move(call));

    auto answer = calls_.wait(*slot);
    if (!answer) {
      reply_json(res, 503, false, "lumdra-cmd is shutting down");
      return;
    }
    Json value = Json::parse(answer->json, nullptr, false);
    reply_json(res, 200, answer->ok, value.is_discarded() ? Json(answer->json) : value);
  }

  Endpoint endpoint_;
  std::string token_;
  ServeHttpOptions options_;
  std::string origin_;
  std::vector<std::string> allowed_hosts_;
  std::shared_ptr<const assets::AssetStore> store_;
  // Stored Brotli bytes to clients that take them, decoded copies otherwise.
  mutable assets::AssetServer assets_{*store_};
  EventHub hub_;
  CallBoard calls_;
  HttpMediator mediator_;
  HeadlessHost plugin_host_;
  shell::CommandRouter router_;
  // Event streams each on a thread of their own, off the workers.
  GuardedServer server_{GateLimits{.stream_path = std::string(kEventsPath)}};
  std::thread listener_;
  std::atomic<bool> listen_returned_{false};
};

// Blocks until stdin reaches its end (or fails) or SIGINT/SIGTERM arrives.
// The signals must already be blocked in every thread.
void wait_for_end(const sigset_t& signals) {
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  const nfds_t count = signal_fd >= 0 ? 2 : 1;
  char buffer[4096];
  for (;;) {
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & POLLIN)) break;
    if (fds[0].revents & POLLNVAL) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
  }
  if (signal_fd >= 0) ::close(signal_fd);
}

}  // namespace

int run_serve_http(std::string_view address, const ServeHttpOptions& options) {
  std::string error;
  const auto endpoint = parse_endpoint(address, error);
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  // Before any thread starts, so that every thread inherits the mask and the
  // signals reach only wait_for_end().
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-response must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto token = random_token();
  if (!token) {
    std::fprintf(stderr, "lumdra-cmd: no random bytes for the token\n");
    return 1;
  }
  auto host = std::make_unique<HttpHost>(*endpoint, std::move(*token), options);
  if (host->bind() <= 0) {
    std::fprintf(stderr, "lumdra-cmd: cannot listen on %s\n", std::string(address).c_str());
    return 1;
  }
  if (!host->start()) {
    std::fprintf(stderr, "lumdra-cmd: the server on %s ended at start\n", std::string(address).c_str());
    host->stop();
    return 1;
  }
  std::printf("%s\n", dump({{"url", host->url()}, {"token", host->token()}}).c_str());
  std::fflush(stdout);
  // The start line is all this host's standard output holds: the core's
  // diagnostic lines (log_line writes them to standard output) and any
  // stray write go to standard error from here on.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  wait_for_end(signals);
  host->stop();
  if (!host->drain(options.drain)) {
    // Commands still running use the host; end without tearing it down.
    std::fprintf(stderr, "lumdra-cmd: ending with commands still running\n");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace lumdra::cmd
