/*
 * Runs a Node fake as a child process and talks to it over pipes and HTTP. The constructor spawns
 * it, waits for one JSON line on its standard output and keeps the role addresses from it; later
 * calls look up a role there and send requests to that address. The child's life hangs on its
 * standard input: stop() closes the pipe, waits for the exit, kills if it must, and reaps.
 * TsFakeEndpoints lays the addresses over the process's endpoint table for as long as it lives.
 */
#include "fakes/ui_fake_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "http/curl_client.hpp"
#include "http/endpoints.hpp"

extern char** environ;

namespace lumdra::fakes {
namespace {

[[noreturn]] void fail_start(const std::string& why) { throw std::runtime_error("TS fake: " + why); }

// Reads one line from `fd` before `deadline`.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (true) {
    // Worked out afresh each round, so output that trickles in or an interrupted poll cannot
    // extend the wait. Less than a millisecond left truncates to zero and counts as too late.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail_start("no roles line in time (so far: " + line + ")");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timed-out poll goes round again, and the check at the top reports it with the text read so
    // far.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the child closed its output, in practice that it exited before it was
    // ready.
    if (n <= 0) fail_start("the fake ended before its roles line (so far: " + line + ")");
    line.append(buffer, static_cast<std::size_t>(n));
    // The line may arrive in several reads, so the search covers all the text gathered; whatever
    // follows the newline is dropped.
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
}

Json reply_json(const http::Outcome& outcome, std::string_view path) {
  if (!outcome.ok()) throw std::runtime_error("TS fake " + std::string(path) + ": " + outcome.failure.message);
  return Json::parse(outcome.response->body);
}

std::string decoded(const Json& text) {
  auto bytes = base64::decode(text.get<std::string>());
  if (!bytes.ok()) throw std::runtime_error("TS fake: " + bytes.error());
  return *bytes;
}

}  // namespace

UiFakeProcess::UiFakeProcess(std::string_view name, std::chrono::milliseconds ready_within) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; dup2 clears the flag on the two
  // copies it needs. If the child inherited the write end of its own input, it would not see that
  // input end when stop() closes the parent's copy.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail_start(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string ui = std::string(LUMDRA_SOURCE_DIR) + "/ui";
  // The script path in argv is relative, so the child has to start in the ui folder.
  posix_spawn_file_actions_addchdir_np(&actions, ui.c_str());
  const std::string fake(name);
  std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>("fakes/serve-main.mjs"),
                             const_cast<char*>(fake.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  // A constructor that throws runs no destructor, so the pipe ends are closed here. posix_spawnp
  // returns its error number, which is why strerror takes that and not errno.
  if (spawned != 0) {
    ::close(stdin_fd_);
    ::close(stdout_fd_);
    fail_start(std::string("node did not start: ") + std::strerror(spawned));
  }
  pid_ = pid;
  try {
    const std::string line = read_line(stdout_fd_, std::chrono::steady_clock::now() + ready_within);
    const Json printed = Json::parse(line);
    if (!printed.contains("roles") || !printed["roles"].is_object()) fail_start("no roles in " + line);
    // Only the roles are kept, so the endpoints file written below holds nothing else the fake
    // printed.
    endpoints_ = {{"roles", printed["roles"]}};
    if (printed.contains("sites") && printed["sites"].is_object()) sites_ = printed["sites"];
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // literal.
    char folder[] = "/tmp/lumdra-ts-fake-XXXXXX";
    if (!::mkdtemp(folder)) fail_start(std::strerror(errno));
    folder_ = folder;
    file_ = folder_ + "/endpoints.json";
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // read as soon as the constructor returns.
    std::ofstream(file_) << endpoints_.dump();
  } catch (...) {
    // The destructor does not run for a half-built object, so the child, the pipes and the folder
    // are released here before the error goes on.
    stop();
    throw;
  }
}

UiFakeProcess::~UiFakeProcess() { stop(); }

void UiFakeProcess::stop() {
  // Each resource is reset once released, which makes a second stop() harmless. Input has to close
  // before the wait below, as its end is what tells the child to exit.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    // The serve entry exits once its input ends; a child that hangs is ended.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd p{exited, POLLIN, 0};
    // A pidfd turns readable when its process ends. The child gets 20 seconds for that; after a
    // timeout, or when no pidfd could be opened, it is killed, so the waitpid that follows does
    // not wait on a hung child.
    if (exited < 0 || ::poll(&p, 1, 20000) <= 0) ::kill(pid_, SIGKILL);
    if (exited >= 0) ::close(exited);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
  if (!folder_.empty()) {
    // The error_code overload reports failure without throwing, which matters because the
    // destructor comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

std::string UiFakeProcess::address(std::string_view role) const {
  const auto& roles = endpoints_.at("roles");
  const auto it = roles.find(role);
  if (it == roles.end()) throw std::runtime_error("TS fake serves no role " + std::string(role));
  return it->get<std::string>();
}

Json UiFakeProcess::post(std::string_view role, std::string_view path, const Json& body) const {
  http::Request request;
  request.method = "POST";
  // Plain joining: the role's address has no trailing slash in the form the fake prints, so `path`
  // brings its own leading one.
  request.url = address(role) + std::string(path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = std::chrono::seconds(30);
  return reply_json(http::perform(request), path);
}

Json UiFakeProcess::get(std::string_view role, std::string_view path) const {
  http::Request request;
  request.url = address(role) + std::string(path);
  request.timeout = std::chrono::seconds(30);
  return reply_json(http::perform(request), path);
}

std::vector<RecordedRequest> UiFakeProcess::requests(std::string_view role) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : get(role, "/__fake/recorded")) {
    RecordedRequest request;
    request.method = r.at("method").get<std::string>();
    request.target = r.at("target").get<std::string>();
    for (const auto& h : r.at("headers")) request.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    request.body = decoded(r.at("body"));
    request.body_size = request.body.size();
    // The client's port is what differs between connections; the host part is fixed, as the fake
    // reports only the port.
    request.peer = "127.0.0.1:" + std::to_string(r.at("port").get<int>());
    read_target(request);
    out.push_back(std::move(request));
  }
  return out;
}

std::vector<RecordedRequest> UiFakeProcess::requests_to(std::string_view role, std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests(role)) {
    if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(std::move(r));
  }
  return out;
}

void UiFakeProcess::queue(std::string_view role, const std::string& path, const ScriptedResponse& response) const {
  // The head is "HTTP/1.1 <status> X\r\n" and header lines; the fake frames the body.
  const std::string& head = response.head;
  const auto first_end = head.find("\r\n");
  // The status is read by position: in "HTTP/1.1 429 X" the first space is at 8, so characters 9
  // to 11 give 429.
  const int status = std::stoi(head.substr(head.find(' ') + 1, 3));
  Json headers = Json::array();
  for (std::size_t at = first_end + 2; at < head.size();) {
    const auto end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    at = end == std::string::npos ? head.size() : end + 2;
    const auto colon = line.find(':');
    const std::string name = line.substr(0, colon);
    // A line without a colon, such as the blank one closing the head, is no header; Content-Length
    // is left to the fake.
    if (colon == std::string::npos || name == "Content-Length") continue;
    const auto value = line.find_first_not_of(' ', colon + 1);
    // Base64 carries header bytes that JSON text could not, and a header with nothing after its
    // colon is sent as an empty value.
    headers.push_back({name, base64::encode(value == std::string::npos ? "" : line.substr(value))});
  }
  post(role, "/__fake/queue", {{"path", path}, {"status", status}, {"headers", headers}, {"body", base64::encode(response.body)}});
}

Json merged_roles(const Json& under, const Json& over) {
  Json merged = under;
  // A role in both takes the address from `over`: {a: 1, b: 2} under {b: 3, c: 4} gives {a: 1, b:
  // 3, c: 4}. Both arguments stay unchanged.
  for (const auto& [role, address] : over.at("roles").items()) merged["roles"][role] = address;
  return merged;
}

TsFakeEndpoints::TsFakeEndpoints(const UiFakeProcess& fake) {
  const auto applied = http::override_endpoints(fake.endpoints());
  // When this throws, the destructor does not run, so the table is not reset for an overlay that
  // failed.
  if (!applied.ok()) throw std::runtime_error(applied.error());
}

TsFakeEndpoints::~TsFakeEndpoints() { http::reset_endpoints(); }

}  // namespace lumdra::fakes
