// Byte-array arguments through the real command host: `calculate_file_md5`
// with a `fileData` of --size bytes (default 4 MiB) sent as one JSON line to
// `lumdra-cmd --serve`. Each run starts a fresh host, warms it with an empty
// call, then times the big call from the first byte written to the reply
// line read, and takes the host's peak RSS (VmHWM); then times the same call
// again on that host, whose memory is in place by then. A
// host that gets only the warm-up call gives the baseline RSS. The reader
// alone (envelope scan and byte-array reader, in this process) is timed too.
//
//   args_bench [--size BYTES] [--runs N] [--cmd PATH-TO-lumdra-cmd]
//
// Not a test: it prints figures and fails only when a reply is wrong.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "bench_file.hpp"
#include "ipc/call_message.hpp"
#include "ipc/command_args.hpp"
#include "ipc/json_scan.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string md5_hex(const std::vector<std::uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return lumdra::hex_lower(md, len);
}

std::string call_line(int id, const std::string& array_text) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"calculate_file_md5\",\"args\":{\"fileData\":" +
         array_text + "}}\n";
}

std::string array_text(const std::vector<std::uint8_t>& data) {
  std::string text = "[";
  text.reserve(data.size() * 4 + 2);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(data[i]);
  }
  text += ']';
  return text;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One host process with pipes on its standard input and output.
class Host {
 public:
  explicit Host(const std::string& cmd) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(cmd.c_str()), const_cast<char*>("--serve"), nullptr};
    const int rc = ::posix_spawn(&pid_, cmd.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + cmd + ": " + std::strerror(rc));
    to_ = in[1];
    from_ = out[0];
  }
  ~Host() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Sends one line and returns the next line the host writes.
  std::string call(std::string_view line) {
    if (!write_all(to_, line)) throw std::runtime_error("the host stopped reading");
    std::string reply;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        reply = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return reply;
      }
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the host ended without a reply");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The host's peak RSS so far, in bytes (VmHWM of /proc/PID/status). Not
  // wait4's ru_maxrss: after a vfork-style spawn that counts this process's
  // memory too.
  long peak_rss() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string row; std::getline(status, row);) {
      if (row.rfind("VmHWM:", 0) == 0) return std::stol(row.substr(6)) * 1024L;
    }
    throw std::runtime_error("no VmHWM for the host");
  }

  // Closes the host's input and waits for it to end.
  void finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("waitpid");
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the host failed");
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 4u << 20;
  int runs = 5;
  std::optional<std::string> cmd;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::stoull(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--cmd" && i + 1 < argc) {
      cmd = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--size BYTES] [--runs N] [--cmd PATH]\n", argv[0]);
      return 2;
    }
  }
  if (!cmd) cmd = (fs::read_symlink("/proc/self/exe").parent_path() / "lumdra-cmd").string();

  std::vector<std::uint8_t> data(size);
  std::mt19937 gen(20260101);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : data) b = static_cast<std::uint8_t>(byte(gen));
  const std::string text = array_text(data);
  const std::string line = call_line(2, text);
  const std::string warm = call_line(1, "[]");
  const std::string expected = "{\"id\":2,\"ok\":true,\"value\":\"" + md5_hex(data) + "\"}";

  std::printf("calculate_file_md5 through %s --serve: %zu bytes, argument text %.1f MiB, %d run(s); load %s\n",
              cmd->c_str(), size, mib(static_cast<double>(text.size())), runs, bench::load_average().c_str());

  std::vector<double> envelope, scan, reader, reply, again, peak, baseline;
  for (int run = 0; run < runs; ++run) {
    {
      auto start = Clock::now();
      auto message = lumdra::ipc::read_call_message(std::string_view(line).substr(0, line.size() - 1));
      envelope.push_back(seconds_since(start));
      start = Clock::now();
      // As the dispatcher takes them: the byte list skimmed by the scan,
      // then read (and checked) by the byte reader.
      auto scanned = lumdra::ipc::scan_object(message->args_json, lumdra::ipc::kMaxNesting, "fileData");
      scan.push_back(seconds_since(start));
      start = Clock::now();
      auto bytes = lumdra::ipc::args::read_plain_bytes(scanned->find("fileData")->value);
      reader.push_back(seconds_since(start));
      if (!bytes || *bytes != data) {
        std::fprintf(stderr, "the reader gave other bytes\n");
        return 1;
      }
    }
    {
      Host idle(*cmd);
      idle.call(warm);
      baseline.push_back(static_cast<double>(idle.peak_rss()));
      idle.finish();
    }
    Host host(*cmd);
    host.call(warm);
    for (std::vector<double>* times : {&reply, &again}) {
      const auto start = Clock::now();
      const std::string answer = host.call(line);
      times->push_back(seconds_since(start));
      if (answer != expected) {
        std::fprintf(stderr, "wrong reply: %.200s\n", answer.c_str());
        return 1;
      }
      if (times == &reply) peak.push_back(static_cast<double>(host.peak_rss()));
    }
    host.finish();
  }

  const double text_size = static_cast<double>(text.size());
  const double grown = median(peak) - median(baseline);
  std::printf("in process: envelope %.3f s, argument scan %.3f s, byte-array reader %.3f s (medians)\n",
              median(envelope), median(scan), median(reader));
  std::printf("reply through --serve (write, read, hash, answer): median %.0f ms  [goal < 60 ms at load <= 5]\n",
              median(reply) * 1e3);
  std::printf("the same call again on that host (memory reused):   median %.3f s\n", median(again));
  std::printf("host peak RSS: %.1f MiB (idle host %.1f MiB, the call adds %.1f MiB)\n", mib(median(peak)),
              mib(median(baseline)), mib(grown));
  std::printf("peak / argument text: %.2fx whole host, %.2fx added by the call  [goal <= 2.5x]\n",
              median(peak) / text_size, grown / text_size);
  std::printf("load at the end %s\n", bench::load_average().c_str());
  return 0;
}
