// The HTTP host as a browser meets it: `lumdra-cmd --serve-http` as a child
// process, spoken to over loopback; and its event fan-out on its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "assets/asset_store.hpp"
#include "base/json.hpp"
#include "lumdra-cmd/event_hub.hpp"

namespace {

namespace fs = std::filesystem;
using lumdra::Json;
using namespace std::chrono_literals;

// One `lumdra-cmd --serve-http ADDRESS` child with pipes on stdin and stdout.
class HostProcess {
 public:
  // Forks the host with its stdin and stdout on pipes and its stderr in a file under home, which
  // must exist already. If a pipe cannot be made, pid_ stays -1 and no child is started.
  HostProcess(const std::string& address, const fs::path& home, const std::string& endpoints_file = "") {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the new program. If the child still held the
    // write end of its own stdin, closing ours would never give it end of input. The copies made
    // by dup2 do not carry the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string err = (home / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      // O_TRUNC starts the file afresh for each host, so stderr_text() shows the latest child
      // only.
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
      ::setenv("XDG_DATA_HOME", home.c_str(), 1);
      if (endpoints_file.empty()) {
        ::execl(LUMDRA_BUILD_DIR "/lumdra-cmd", "lumdra-cmd", "--serve-http", address.c_str(), nullptr);
      } else {
        ::execl(LUMDRA_BUILD_DIR "/lumdra-cmd", "lumdra-cmd", "--serve-http", address.c_str(), "--endpoints",
                endpoints_file.c_str(), nullptr);
      }
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Only the far ends are kept. With the child's ends closed here, reading stdout reaches its
    // end as soon as the child is gone.
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~HostProcess() {
    close_stdin();
    // A status other than kRunning means the child was already reaped, and its pid may belong to
    // another process by now, so it must not be signalled. Otherwise the kill is followed by a
    // wait, which leaves no zombie behind.
    if (pid_ > 0 && status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The first line on stdout, waiting a bounded time for it; "" at its end.
  std::string first_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      // Polls in steps of 100 ms so that the deadline is looked at again even when the child
      // prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // Reads one byte at a time so that nothing after the newline is taken from the pipe. End of
      // input and a read error both return what has arrived so far.
      if (::read(stdout_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
    return line;
  }

  // End of input on stdin is the host's signal to finish. Setting the descriptor to -1 makes a
  // second call, such as the one from the destructor, do nothing.
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

  // The exit status; -1 when the process did not end in time or ended by a signal.
  int wait_exit(std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls with WNOHANG every 5 ms, because a plain waitpid has no time limit. The status is
    // stored once the child is reaped, so later calls return it without waiting on that pid again.
    while (status_ == kRunning && std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return status_ == kRunning ? -1 : status_;
  }

 private:
  // Lies outside both the exit codes 0 to 255 and the -1 for death by a signal, so it cannot be
  // taken for a real result.
  static constexpr int kRunning = -1000;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = kRunning;
};

// Gives each test its own home directory and, once start() has run, a live host with its address
// and token. The helpers below speak to it either through httplib or through a bare socket.
class ServeHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("lumdra-serve-http-test-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Starts a host on an ephemeral loopback port and reads its start line.
  void start(const std::string& endpoints_file = "") {
    // emplace destroys the previous host before it makes the new one, so a test may call start()
    // again for a fresh process with a new port and token.
    host_.emplace("127.0.0.1:0", home_, endpoints_file);
    const std::string line = host_->first_line();
    const Json start = Json::parse(line, nullptr, false);
    // A failed ASSERT returns from start() only, not from the test. That is why the tests wrap the
    // call in ASSERT_NO_FATAL_FAILURE; without it they would go on with port 0.
    ASSERT_TRUE(start.is_object()) << line;
    url_ = start.at("url").get<std::string>();
    token_ = start.at("token").get<std::string>();
    ASSERT_EQ(url_.rfind("http://127.0.0.1:", 0), 0u) << url_;
    ASSERT_EQ(url_.back(), '/');
    port_ = std::stoi(url_.substr(17, url_.size() - 18));
  }

  // Returns a new client each time, so calls made through it do not share a connection. The 30 s
  // read timeout keeps a silent host from hanging the test.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }

  httplib::Result invoke(const std::string& body, const std::string& token) {
    httplib::Headers headers;
    // An empty token sends no header at all, which is how the tests make a call that lacks one.
    if (!token.empty()) headers.emplace("X-Lumdra-Token", token);
    return client().Post("/__lumdra/invoke", headers, body, "application/json");
  }

  // A plain TCP connection to the host, for requests the client library
  // would not send (headers without their body, many on one connection).
  int connect_raw() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go on the wire in network byte order, hence htons and htonl.
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // The caller owns a descriptor that is returned and must close it; -1 means the connection
      // was not made and nothing is left open.
      return -1;
    }
    return fd;
  }

  // Reads one response (headers and a Content-Length body) within 20 s;
  // "" when the connection closes or stays silent first.
  static std::string read_response(int fd) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = data.find("Content-Length: ");
        // Without a Content-Length the body counts as empty, so an interim 100 response is
        // complete at its blank line. The 16 is the length of the searched text, and stoul stops
        // at the line's end.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
        // With the blank line starting at offset 100 and a 24-byte body, the response is complete
        // at 100 + 4 + 24 = 128 bytes. Anything read beyond that is dropped, so a caller must wait
        // for one answer before sending the next request.
        if (data.size() >= end + 4 + length) return data.substr(0, end + 4 + length);
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A close before the response is complete gives an empty string, even if part of it had
      // arrived, so a cut-off answer cannot pass for a whole one.
      if (n <= 0) return "";
      data.append(buf, static_cast<std::size_t>(n));
    }
    return "";
  }

  // The length is a parameter rather than taken from a body, so a test can announce a body that it
  // never sends.
  std::string invoke_head(const std::string& token, const std::string& length) const {
    return "POST /__lumdra/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nContent-Type: application/json\r\nX-Lumdra-Token: " + token + "\r\nContent-Length: " + length +
           "\r\n\r\n";
  }

  // Returns what the child has written up to now, so the tests wait for its exit first to get the
  // full text.
  std::string stderr_text() const {
    std::ifstream in(home_ / "stderr.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path home_;
  std::optional<HostProcess> host_;
  std::string url_, token_;
  int port_ = 0;
};

TEST_F(ServeHttp, PrintsItsAddressAndARandomTokenThenEndsWhenStdinCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(token_.size(), 64u);
  // No character outside the set is found, so the token is lower-case hex throughout: 64 digits,
  // or 256 bits.
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos) << token_;
  host_->close_stdin();
  EXPECT_EQ(host_->wait_exit(), 0);
}

TEST_F(ServeHttp, EndsWithStatusZeroOnSigintAndSigterm) {
  // Each signal needs its own host, since the first one has ended by the time the second is sent.
  for (int sig : {SIGINT, SIGTERM}) {
    ASSERT_NO_FATAL_FAILURE(start());
    host_->signal(sig);
    EXPECT_EQ(host_->wait_exit(), 0) << sig;
  }
}

TEST_F(ServeHttp, ServesTheEntryPageWithItsPolicyOnEitherHostName) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string port = std::to_string(port_);
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port}) {
    auto res = client().Get("/?lumdraToken=" + token_, {{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200) << host;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("'nonce-"), std::string::npos);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + port);
    EXPECT_NE(res->body.find("<html"), std::string::npos);
  }
}

TEST_F(ServeHttp, SendsAScriptAsStoredBrotliOnlyToAClientThatTakesIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The largest script of the embedded store.
  const lumdra::assets::AssetStore store(lumdra::assets::embedded::asset_tables());
  const lumdra::assets::EmbeddedAsset* script = nullptr;
  // Picks by the stored size among keys ending in .js. The key then serves unchanged as the URL
  // path.
  for (const auto& entry : store.tables().assets.entries) {
    if (entry.key.ends_with(".js") && (!script || entry.size > script->size)) script = &entry;
  }
  ASSERT_NE(script, nullptr);
  const std::string path(script->key);
  auto c = client();
  // Keeps httplib from unpacking the body, so that the bytes as sent can be compared with the
  // stored ones.
  c.set_decompress(false);
  // Besides the plain yes and no, q=0 names brotli only to refuse it, and a null entry sends no
  // Accept-Encoding at all.
  const struct {
    const char* accept;
    bool br;
  } cases[] = {{"gzip, deflate, br", true}, {"gzip", false}, {"br;q=0", false}, {nullptr, false}};
  for (const auto& k : cases) {
    httplib::Headers headers;
    if (k.accept) headers.emplace("Accept-Encoding", k.accept);
    auto res = c.Get(path, headers);
    ASSERT_TRUE(res) << (k.accept ? k.accept : "none");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
    // Expected on the plain answers too: a cache has to know that the same URL has two forms,
    // whichever it saw first.
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    if (k.br) {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "br");
      // Compared inside EXPECT_TRUE so that a mismatch prints the body's size and not a whole
      // script. The stored stream must go out byte for byte, while the plain form below must equal
      // what lookup() returns.
      EXPECT_TRUE(res->body == script->stream) << res->body.size();
    } else {
      EXPECT_FALSE(res->has_header("Content-Encoding")) << k.accept;
      EXPECT_TRUE(res->body == store.lookup(path).value()) << res->body.size();
    }
  }
}

TEST_F(ServeHttp, ServesAPageWithAnEndpointsOverrideOnlyWhenStartedWithAnEndpointsFile) {
  // The parameter decodes to {"roles":{}}, an override that changes no role. Its mere presence is
  // enough for the refusal.
  const std::string page = "/?lumdraEndpoints=%7B%22roles%22%3A%7B%7D%7D";
  ASSERT_NO_FATAL_FAILURE(start());
  auto refused = client().Get(page);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body.find("<html"), std::string::npos);
  // The same host still serves the page without the parameter, so the 403 was due to the override
  // and not to the host's state.
  auto plain = client().Get("/?lumdraToken=" + token_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  host_->close_stdin();
  EXPECT_EQ(host_->wait_exit(), 0);

  // The endpoints file after the mode flag.
  const fs::path endpoints = home_ / "endpoints.json";
  std::ofstream(endpoints) << R"({"roles":{"quark_pan":"http://127.0.0.1:1"}})";
  ASSERT_NO_FATAL_FAILURE(start(endpoints.string()));
  // The identical request as before, again without a token; only the way the host was started
  // differs.
  auto served = client().Get(page);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_NE(served->body.find("<html"), std::string::npos);
}

TEST_F(ServeHttp, AnswersCommandCallsInTheReplyShape) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Every case expects HTTP status 200. An unknown, forbidden or failing command is reported by ok
  // being false in the body, not by the HTTP status.
  struct Case {
    std::string body;
    int status;
    Json reply;
  } cases[] = {
      {R"({"cmd":"file_exists","args":{"path":"/tmp"}})", 200, {{"ok", true}, {"value", true}}},
      {R"({"cmd":"calculate_file_md5","args":{"fileData":[97,98,99]}})", 200,
       {{"ok", true}, {"value", "900150983cd24fb0d6963f7d28e17f72"}}},
      {R"({"cmd":"get_app_data_dir"})", 200, {{"ok", true}, {"value", (home_ / "com.lumdra.app").string()}}},
      {R"({"cmd":"x","args":{}})", 200, {{"ok", false}, {"value", "Command x not found"}}},
      {R"({"cmd":"plugin:app|version"})", 200, {{"ok", true}, {"value", "3.2.0"}}},
      {R"({"cmd":"plugin:window|set_size","args":{}})", 200,
       {{"ok", false}, {"value", "Command plugin:window|set_size not allowed by ACL"}}},
      {R"({"cmd":"file_exists","args":{"path":true}})", 200,
       {{"ok", false},
        {"value", "invalid args `path` for command `file_exists`: invalid type: boolean `true`, expected a string"}}},
  };
  for (const auto& c : cases) {
    auto res = invoke(c.body, token_);
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // Compares parsed values, so the order of the keys and the spacing are free. A body that is
    // not JSON parses to a discarded value, which equals no reply.
    EXPECT_EQ(Json::parse(res->body, nullptr, false), c.reply) << c.body;
  }
}

TEST_F(ServeHttp, RejectsMalformedCallsWithBadRequest) {
  ASSERT_NO_FATAL_FAILURE(start());
  // In turn: no JSON, no body, JSON that is not an object, no cmd, and a cmd that is not a string.
  // The token is right each time, so only the body can cause the refusal.
  for (const std::string& body : std::vector<std::string>{"not json", "", "[1,2]", R"({"args":{}})", R"({"cmd":5})"}) {
    auto res = invoke(body, token_);
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
    const Json reply = Json::parse(res->body, nullptr, false);
    // The default is true, so a reply that lacks the ok member fails here rather than passing as a
    // refusal.
    EXPECT_EQ(reply.value("ok", true), false) << body;
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_EQ(reply.value("value", "").rfind("invalid request: ", 0), 0u) << res->body;
  }
}

TEST_F(ServeHttp, RefusesArgumentsNestedTooDeeplyAndKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  auto res = invoke(R"({"cmd":"calculate_file_md5","args":{"fileData":)" + deep + R"(,"x":1}})", token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body, nullptr, false),
            Json({{"ok", false},
                  {"value", "invalid args `fileData` for command `calculate_file_md5`: JSON nested deeper than 128 levels"}}));
  // Plugin commands must keep the same depth limit as the ordinary ones, and name their own
  // argument in the message.
  auto plugin = invoke(R"({"cmd":"plugin:path|join","args":{"paths":)" + deep + R"(,"x":1}})", token_);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(Json::parse(plugin->body, nullptr, false)["value"],
            "invalid args `paths` for command `plugin:path|join`: JSON nested deeper than 128 levels");
  // Here the depth is in the request around the arguments, so the whole request is refused with
  // 400 instead of a reply with ok false.
  auto deep_id = invoke(R"({"cmd":"file_exists","id":)" + deep + R"(,"args":{"path":"/"}})", token_);
  ASSERT_TRUE(deep_id);
  EXPECT_EQ(deep_id->status, 400);
  // The same process answers an ordinary call after all three, so none of them brought it down.
  auto next = invoke(R"({"cmd":"file_exists","args":{"path":"/tmp"}})", token_);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, R"({"ok":true,"value":true})");
}

TEST_F(ServeHttp, JudgesTheTokenAndTheSizeFromTheHeadersBeforeAnyBodyArrives) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    std::string token, length, status;
  } cases[] = {
      {std::string(64, '0'), "1000000000", "HTTP/1.1 403"},
      {token_, std::to_string((256u << 20) + 1), "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    const std::string head = invoke_head(c.token, c.length);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // No body is ever sent: the answer comes from the headers alone.
    EXPECT_EQ(read_response(fd).substr(0, 12), c.status) << c.length;
    ::close(fd);
  }
}

TEST_F(ServeHttp, KeepsOneConnectionOpenForManyCalls) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int fd = connect_raw();
  ASSERT_GE(fd, 0);
  const std::string body = R"({"cmd":"file_exists","args":{"path":"/tmp"}})";
  // Each answer is read in full before the next request goes out. Had the host closed the
  // connection in between, read_response would give an empty string and the loop would stop at
  // that call.
  for (int i = 0; i < 12; ++i) {
    const std::string request = invoke_head(token_, std::to_string(body.size())) + body;
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size())) << i;
    const std::string response = read_response(fd);
    ASSERT_EQ(response.substr(0, 12), "HTTP/1.1 200") << "call " << i;
    EXPECT_NE(response.find(R"({"ok":true,"value":true})"), std::string::npos) << i;
  }
  ::close(fd);
}

TEST_F(ServeHttp, SendsContinueBeforeACallerWaitingForItSendsTheBody) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int fd = connect_raw();
  ASSERT_GE(fd, 0);
  const std::string body = R"({"cmd":"file_exists","args":{"path":"/tmp"}})";
  std::string head = invoke_head(token_, std::to_string(body.size()));
  // The head ends in two line breaks, four bytes. Inserting two bytes before the end puts the new
  // header after the last header line and ahead of the blank line that closes the head.
  head.insert(head.size() - 2, "Expect: 100-continue\r\n");
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // The body waits for the go-ahead, as a client asking for it does.
  EXPECT_EQ(read_response(fd).substr(0, 12), "HTTP/1.1 100");
  // Reuses the connection for the body alone. The next read then finds the final response, since
  // the interim one was taken off the socket before.
  ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  const std::string response = read_response(fd);
  EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(response.find(R"({"ok":true,"value":true})"), std::string::npos) << response;
  ::close(fd);
}

TEST_F(ServeHttp, RefusesRequestsWithoutTheTokenOrForAnotherHost) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string call = R"({"cmd":"file_exists","args":{"path":"/tmp"}})";
  // No token, a wrong one of the right length, the real one short of its first character, and the
  // real one with a character too many. The last two rule out a comparison that accepts a part or
  // a prefix.
  for (const std::string& token : std::vector<std::string>{"", std::string(64, '0'), token_.substr(1), token_ + "0"}) {
    auto res = invoke(call, token);
    ASSERT_TRUE(res) << token;
    EXPECT_EQ(res->status, 403) << token;
  }
  // The event stream takes its token from the query and not from a header. Missing, empty and one
  // character too long are all refused.
  for (const std::string& path : std::vector<std::string>{"/__lumdra/events", "/__lumdra/events?token=", "/__lumdra/events?token=" + token_ + "0"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
  }
  const std::string port = std::to_string(port_);
  // The Host must match as a whole: a foreign name with and without the port, the right address
  // with a wrong port or none, and a longer name that merely begins with localhost. The port next
  // to ours is port_ - 1, or 2 when port_ is 1, which avoids 0.
  for (const std::string& host : std::vector<std::string>{
           "evil.example", "evil.example:" + port, "127.0.0.1:" + std::to_string(port_ == 1 ? 2 : port_ - 1),
        "127.0.0.1", "localhost.evil.example:" + port}) {
    auto page = client().Get("/", {{"Host", host}});
    ASSERT_TRUE(page) << host;
    EXPECT_EQ(page->status, 403) << host;
    // This call carries the valid token, so the Host header alone must be enough to refuse it.
    auto res = client().Post("/__lumdra/invoke", {{"Host", host}, {"X-Lumdra-Token", token_}}, call,
                             "application/json");
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 403) << host;
  }
}

TEST_F(ServeHttp, KeepsAnsweringWhileManyConnectionsSendNothingOrAPartialHead) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Holds all 120 connections open, 100 silent and 20 with half a head, until the end of the test,
  // so that the call below really competes with them.
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // The blank line that ends a head is missing, so the host has to go on waiting for the rest.
  const std::string partial = "POST /__lumdra/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    idle.push_back(fd);
  }

  const auto started = std::chrono::steady_clock::now();
  auto res = invoke(R"({"cmd":"file_exists","args":{"path":"/"}})", token_);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", true}, {"value", true}}));
  // A call that had to queue until the silent connections time out would still succeed, so the
  // time is checked besides the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "answered late";

  // The silent ones are closed by the host, the newest too.
  for (const int fd : {idle.back(), idle.front()}) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // Reads on past any bytes the host may send first; only end of stream or an error counts as
      // closed.
      ended = ::read(fd, &c, 1) <= 0;
    }
    EXPECT_TRUE(ended);
  }
  for (const int fd : idle) ::close(fd);
}

TEST_F(ServeHttp, AnswersEveryOneOfManyCallsSentAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr int kCalls = 300;
  const std::string body = R"({"cmd":"file_exists","args":{"path":"/"}})";
  // Built once and only read by the threads, so they can share it without a lock.
  const std::string request = invoke_head(token_, std::to_string(body.size())) + body;
  std::mutex mutex;
  std::condition_variable cv;
  int ready = 0;
  bool go = false;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves. An answer stays empty when connecting or sending fails, and is then not counted.
  std::vector<std::string> answers(kCalls);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        ++ready;
        cv.notify_all();
        // Holds each thread here until all 300 exist. Without this gate the first ones would be
        // finished before the last were started, and the calls would not arrive together.
        cv.wait(lock, [&] { return go; });
      }
      const int fd = connect_raw();
      if (fd < 0) return;
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        answers[i] = read_response(fd);
      }
      ::close(fd);
    });
  }
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ready == kCalls; });
    // Set under the mutex, so that no thread can check the flag, miss the change and then sleep
    // through the notify.
    go = true;
  }
  cv.notify_all();
  // The answers are read without a lock below, which is allowed only once every writer has been
  // joined.
  for (auto& t : callers) t.join();
  int answered = 0;
  for (const std::string& a : answers) {
    const auto end = a.find("\r\n\r\n");
    if (!a.starts_with("HTTP/1.1 200") || end == std::string::npos) continue;
    if (Json::parse(a.substr(end + 4), nullptr, false) == Json{{"ok", true}, {"value", true}}) ++answered;
  }
  EXPECT_EQ(answered, kCalls);
}

TEST_F(ServeHttp, EventStreamStaysOpenBesideCallsAndEndsAtShutdown) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::mutex mutex;
  std::condition_variable cv;
  httplib::Headers headers;
  int status = 0;
  std::string received;
  bool ended = false;

  // Get returns only when the stream ends, so it needs a thread of its own. Its callbacks run on
  // that thread and share status, headers and received with the test through the mutex.
  std::thread stream([&] {
    auto c = client();
    c.Get(
        "/__lumdra/events?token=" + token_, {{"Accept-Encoding", "gzip, br"}},
        [&](const httplib::Response& res) {
          std::lock_guard lock(mutex);
          status = res.status;
          headers = res.headers;
          // Returning true tells httplib to carry on; false would cancel the request.
          return true;
        },
        [&](const char* data, size_t length) {
          std::lock_guard lock(mutex);
          received.append(data, length);
          cv.notify_all();
          return true;
        });
    std::lock_guard lock(mutex);
    // Reached however Get ends, so a refused or broken stream also wakes the waiting test instead
    // of costing it the full 20 s.
    ended = true;
    cv.notify_all();
  });

  {
    std::unique_lock lock(mutex);
    // EXPECT and not ASSERT from here to the join: an early return would destroy a thread that is
    // still joinable, and that terminates the whole process.
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return !received.empty() || ended; }));
    EXPECT_FALSE(ended);
    EXPECT_EQ(status, 200);
    auto header = [&](const char* name) {
      auto it = headers.find(name);
      // An absent header reads as an empty string, which is what the Content-Encoding check
      // expects: the stream goes out uncompressed although the client offered gzip and br.
      return it == headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("Content-Type"), "text/event-stream");
    EXPECT_EQ(header("Cache-Control"), "no-store");
    EXPECT_EQ(header("Content-Encoding"), "");
    EXPECT_EQ(received.rfind(":", 0), 0u) << received;  // a comment, not an event
  }

  // The open stream holds no lock and no thread that a call needs.
  auto res = invoke(R"({"cmd":"file_exists","args":{"path":"/"}})", token_);
  EXPECT_TRUE(res && res->body == R"({"ok":true,"value":true})");

  // Well within the 15 s heartbeat: the open stream must not hold up shutdown.
  host_->close_stdin();
  EXPECT_EQ(host_->wait_exit(10s), 0);
  // Get comes back once the host has closed the stream. After the join no other thread is left, so
  // ended can be read without the lock.
  stream.join();
  EXPECT_TRUE(ended);
}

// Many pages, each with its event stream open: every stream opens, and a
// call is still answered, as many streams as the host has workers and more.
TEST_F(ServeHttp, ManyOpenEventStreamsLeaveCallsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start());
  // All 80 streams are opened first and read afterwards, so they are open side by side and not one
  // after another.
  constexpr int kStreams = 80;
  const std::string head = "GET /__lumdra/events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port_) + "\r\nAccept: text/event-stream\r\n\r\n";
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    const int fd = connect_raw();
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size())) << i;
    streams.push_back(fd);
  }
  // Each stream's opening comment arrives.
  int opened = 0;
  for (const int fd : streams) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for the comment text itself, as the response head may arrive in a read of its own
    // before it.
    while (data.find(": lumdra-cmd events") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    // The text alone is not enough; the response must also have started with status 200.
    if (data.starts_with("HTTP/1.1 200") && data.find(": lumdra-cmd events") != std::string::npos) ++opened;
  }
  EXPECT_EQ(opened, kStreams);

  const std::string body = R"({"cmd":"file_exists","args":{"path":"/"}})";
  const int call = connect_raw();
  ASSERT_GE(call, 0);
  const std::string request = invoke_head(token_, std::to_string(body.size())) + body;
  ASSERT_EQ(::send(call, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string answer = read_response(call);
  ::close(call);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "no answer beside " << kStreams << " open streams";
  // Skips the four bytes of the blank line after the head, leaving just the JSON body.
  EXPECT_EQ(Json::parse(answer.substr(answer.find("\r\n\r\n") + 4)), (Json{{"ok", true}, {"value", true}}));

  // The open streams do not hold up shutdown.
  host_->close_stdin();
  EXPECT_EQ(host_->wait_exit(10s), 0);
  // The streams are closed only after the host has gone, so it had to end them itself and could
  // not rely on the clients leaving.
  for (const int fd : streams) ::close(fd);
}

TEST_F(ServeHttp, RefusesAddressesOutsideLoopbackAndMalformedOnes) {
  for (const std::string address : {"0.0.0.0:0", "10.0.0.1:0", "192.168.1.1:8080", "[::]:0", "[::ffff:127.0.0.1]:0", "[fe80::1]:0",
        "localhost:0", "127.0.0.1", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:x", ":0", ""}) {
    // Built directly and not by start(), which would fail the test for want of a start line.
    HostProcess host(address, home_);
    // An empty line means that stdout was closed without a word or that 20 s passed in silence;
    // the exit status checked next tells the two apart.
    EXPECT_EQ(host.first_line(), "") << address;
    EXPECT_EQ(host.wait_exit(), 2) << address;
    EXPECT_NE(stderr_text().find("--serve-http"), std::string::npos) << address;
  }
  // These addresses are valid in form, so the message must give the real reason and not just point
  // at the option.
  for (const std::string address : {"0.0.0.0:0", "10.0.0.1:0", "[::]:0"}) {
    HostProcess host(address, home_);
    EXPECT_EQ(host.wait_exit(), 2);
    EXPECT_NE(stderr_text().find("loopback only"), std::string::npos) << address;
  }
}

// ---- the event fan-out on its own ----

using lumdra::cmd::EventHub;

// Takes what is queued for one stream without waiting: a limit of 0 ms makes next() return at once
// when nothing is there. It stops on closed as well as on timeout, so a test that cares which one
// it was has to ask next() itself.
std::vector<std::string> drain(EventHub& hub, EventHub::Id id) {
  std::vector<std::string> got;
  std::string message;
  while (hub.next(id, 0ms, message) == EventHub::Wait::message) got.push_back(message);
  return got;
}

TEST(EventHub, DeliversEveryMessageToEveryOpenStreamInOrder) {
  EventHub hub;
  const auto early = hub.subscribe();
  ASSERT_TRUE(early);
  hub.publish("one");
  // Subscribes after the first message, so that one must be missing from its queue: a stream gets
  // what is published from its opening on, with no replay.
  const auto late = hub.subscribe();
  ASSERT_TRUE(late);
  hub.publish("two");
  hub.publish("three");

  EXPECT_EQ(drain(hub, *early), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(drain(hub, *late), (std::vector<std::string>{"two", "three"}));
  std::string message;
  // A stream that is open but empty reports timeout, which is distinct from the closed that an
  // unsubscribed one reports below.
  EXPECT_EQ(hub.next(*early, 0ms, message), EventHub::Wait::timeout);

  hub.unsubscribe(*late);
  hub.publish("four");
  EXPECT_EQ(hub.next(*late, 0ms, message), EventHub::Wait::closed);
  // The other stream goes on as before, and the count of 1 shows that the closed one no longer
  // takes up a place.
  EXPECT_EQ(drain(hub, *early), (std::vector<std::string>{"four"}));
  EXPECT_EQ(hub.stream_count(), 1u);
}

TEST(EventHub, WakesAWaitingStreamWhenAMessageArrives) {
  EventHub hub;
  const auto id = hub.subscribe();
  ASSERT_TRUE(id);
  std::string message;
  EventHub::Wait result = EventHub::Wait::timeout;
  // The publish may run before or after the thread reaches next(). Either way the message must be
  // handed over: from the queue, or by waking the waiter long before the 60 s are up.
  std::thread reader([&] { result = hub.next(*id, 60s, message); });
  hub.publish(R"({"event":"e","payload":1})");
  // The join has to come before result and message are read, because the reader thread writes both
  // without a lock.
  reader.join();
  EXPECT_EQ(result, EventHub::Wait::message);
  EXPECT_EQ(message, R"({"event":"e","payload":1})");
}

TEST(EventHub, CloseEndsWaitingAndLaterStreamsAndDropsWhatFollows) {
  EventHub hub;
  const auto id = hub.subscribe();
  ASSERT_TRUE(id);
  hub.publish("queued");
  std::string message;
  // Empties the queue first, so that the reader below has nothing to take and can only be ended by
  // close().
  ASSERT_EQ(hub.next(*id, 0ms, message), EventHub::Wait::message);

  EventHub::Wait result = EventHub::Wait::timeout;
  std::thread reader([&] { result = hub.next(*id, 60s, message); });
  // May come before or after the reader starts to wait, and closed is the expected result in both
  // orders.
  hub.close();
  reader.join();
  EXPECT_EQ(result, EventHub::Wait::closed);

  // Publishing to a closed hub is allowed and has no effect: the old stream still reports closed
  // and never sees this message.
  hub.publish("late");
  EXPECT_EQ(hub.next(*id, 0ms, message), EventHub::Wait::closed);
  // After close() subscribe() gives no id, so a caller has to check the result before using it.
  EXPECT_FALSE(hub.subscribe());
  EXPECT_EQ(hub.stream_count(), 0u);
}

}  // namespace
