// Download throughput, side by side: our chunked download and our
// single-stream download against curl (one stream) and aria2c, all fetching
// the same file. The contenders run as child processes in alternating order,
// round after round; each output is checked by SHA-256 and removed. Printed
// per contender: median wall time, speed, CPU time (user + system) and peak
// memory; and, paired by round, the speed and CPU ratios against curl.
//
//   download_bench [--size BYTES] [--workers N[,N...]] [--runs N] [--dir FOLDER]
//                  [--url URL [--sha256 HEX]] [--only NAME,...] [--limit BYTES]
//                  [--write-buffer BYTES] [--receive-buffer BYTES] [--steal-min BYTES]
//   download_bench --serve [--size BYTES]   serve the file until stdin ends
//
// --limit names the server's limit per connection (bytes per second): then
// the contenders are our chunked download and aria2c -xN -sN -k1M at each of
// the --workers counts (default 8,16), and the report adds, paired by round,
// our speed against aria2c's at equal connections and each speed against
// the limit (connections × limit).
//
// Peak memory and CPU time are the contender's own: each one is started by
// a small launcher (peak_run, built from bench/peak_run.c beside this
// program), since a process spawned straight from this one would count this
// one's memory in its peak.
//
// Without --url a generated file is served by a loopback range server in a
// process of its own (so its CPU time is nobody's). With --url the file comes
// from that server; its digest is --sha256, or else curl's first download.
// --dir is where the outputs go (a disk folder by default; /dev/shm for tmpfs).
// On a disk folder every contender starts after a sync, once the kernel has
// written back what earlier runs left dirty, so no run pays for another's.
//
// Not a test: it prints figures and fails only when a download is wrong.
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/range_server.hpp"
#include "http/downloads/download_chunked.hpp"
#include "http/downloads/download_single.hpp"
#include "runtime/event_sink.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 1 << 20;

// The file: one random MiB repeated, each MiB starting with its own index,
// so a part written at the wrong offset changes the digest.
class GeneratedFile {
 public:
  explicit GeneratedFile(std::uint64_t size) : size_(size), base_(kBlock, '\0') {
    std::mt19937_64 gen(20260101);
    for (std::size_t i = 0; i < kBlock; i += 8) {
      const std::uint64_t v = gen();
      std::memcpy(&base_[i], &v, 8);
    }
  }

  std::uint64_t size() const { return size_; }

  void read(std::uint64_t offset, char* out, std::size_t n) const {
    while (n > 0) {
      const std::uint64_t block = offset / kBlock;
      const std::size_t in_block = static_cast<std::size_t>(offset % kBlock);
      const std::size_t take = std::min(n, kBlock - in_block);
      std::memcpy(out, base_.data() + in_block, take);
      for (std::size_t i = in_block; i < 8 && i < in_block + take; ++i) {
        out[i - in_block] = static_cast<char>((block >> (8 * i)) & 0xFF);
      }
      out += take;
      offset += take;
      n -= take;
    }
  }

 private:
  std::uint64_t size_;
  std::string base_;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void add(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out += kDigits[md[i] >> 4];
      out += kDigits[md[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string digest_of(const GeneratedFile& file) {
  Sha256 sha;
  std::vector<char> buf(kBlock * 4);
  for (std::uint64_t off = 0; off < file.size(); off += buf.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), file.size() - off));
    file.read(off, buf.data(), n);
    sha.add(buf.data(), n);
  }
  return sha.hex();
}

std::optional<std::string> digest_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 sha;
  std::vector<char> buf(kBlock * 4);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha.add(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return sha.hex();
}

class CountingSink : public lumdra::runtime::EventSink {
 public:
  void emit(const std::string&, const lumdra::Json&) override { ++events; }
  std::uint64_t events = 0;  // one emitter: never called concurrently
};

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string all = path;
  std::size_t pos = 0;
  while (pos <= all.size()) {
    const auto end = all.find(':', pos);
    const fs::path candidate = fs::path(all.substr(pos, end - pos)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

struct RunResult {
  bool exited_ok = false;
  double wall = 0;    // seconds
  double user = 0;    // seconds
  double system = 0;  // seconds
  double peak_mib = 0;
};

// Runs a program with its output discarded and measures it; through
// `launcher` (peak_run) when there is one.
RunResult run_program(const std::vector<std::string>& program, const std::string& launcher,
                      const fs::path& result_file) {
  RunResult r;
  std::vector<std::string> argv = program;
  if (!launcher.empty()) argv.insert(argv.begin(), {launcher, result_file.string()});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  r.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!launcher.empty()) {
    std::ifstream in(result_file);
    int code = -1;
    long long peak_kib = 0, user_us = 0, sys_us = 0;
    if (!(in >> code >> peak_kib >> user_us >> sys_us)) {
      r.exited_ok = false;
      return r;
    }
    r.peak_mib = static_cast<double>(peak_kib) / 1024.0;
    r.user = static_cast<double>(user_us) / 1e6;
    r.system = static_cast<double>(sys_us) / 1e6;
    r.exited_ok = r.exited_ok && code == 0;
  }
  return r;
}

struct Contender {
  std::string name;
  std::vector<std::string> argv;
};

struct Sample {
  RunResult run;
  bool ok = false;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Child mode: one download by our code. Exit 0 when it succeeded.
int fetch(const std::string& kind, const std::string& url, const std::string& out, std::uint64_t size,
          std::size_t workers, std::size_t write_buffer, std::size_t receive_buffer,
          std::optional<std::uint64_t> steal_min) {
  if (kind == "chunked") {
    CountingSink events;
    lumdra::http::ChunkedRequest request;
    request.url = url;
    request.file_path = out;
    if (size > 0) request.expected_size = size;
    request.max_workers = workers;
    lumdra::http::ChunkedOptions options;
    if (write_buffer > 0) options.write_buffer = write_buffer;
    if (receive_buffer > 0) options.receive_buffer = receive_buffer;
    if (steal_min) options.steal_min = *steal_min;
    const auto result = lumdra::http::download_chunked(events, request, options);
    if (!result.ok()) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result.ok() ? 0 : 1;
  }
  lumdra::http::SingleStreamOptions options;
  if (write_buffer > 0) options.write_buffer = write_buffer;
  if (receive_buffer > 0) options.receive_buffer = receive_buffer;
  const auto result = lumdra::http::download_single(nullptr, url, out, {}, options);
  if (!result.ok()) std::fprintf(stderr, "%s\n", result.error().c_str());
  return result.ok() ? 0 : 1;
}

// The loopback server in a process of its own: its first output line is the
// URL, the second "<size> bytes, sha256 <hex>". Ends when its stdin closes.
struct ServerProcess {
  pid_t pid = -1;
  int to_child = -1;
  std::string url;
  std::string sha256;

  bool start(const std::string& self, std::uint64_t size) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    const std::string size_text = std::to_string(size);
    std::vector<char*> args = {const_cast<char*>(self.c_str()), const_cast<char*>("--serve"),
                               const_cast<char*>("--size"), const_cast<char*>(size_text.c_str()), nullptr};
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) return false;
    to_child = in_pipe[1];
    FILE* from = ::fdopen(out_pipe[0], "r");
    char line[512];
    if (!from || !std::fgets(line, sizeof line, from)) return false;
    url = line;
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    if (!std::fgets(line, sizeof line, from)) return false;
    const std::string second = line;
    const auto at = second.find("sha256 ");
    if (at == std::string::npos) return false;
    sha256 = second.substr(at + 7, 64);
    std::fclose(from);
    return true;
  }

  ~ServerProcess() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

void print_report(const std::vector<Contender>& contenders, const std::map<std::string, std::vector<Sample>>& samples,
                  std::uint64_t size, int runs) {
  const auto find_curl = samples.find("curl -o");
  std::printf("\nmedians over %d round(s); ratios are paired by round against curl -o\n", runs);
  std::printf("%-26s %8s %9s %8s %8s %8s %9s %9s %9s %6s\n", "download", "wall s", "MiB/s", "cpu s", "user s",
              "sys s", "peak MiB", "speed×", "cpu×", "fails");
  for (const auto& c : contenders) {
    const auto& list = samples.at(c.name);
    std::vector<double> wall, cpu, user, sys, peak, speed_ratio, cpu_ratio;
    int fails = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Sample& s = list[i];
      if (!s.ok) {
        ++fails;
        continue;
      }
      wall.push_back(s.run.wall);
      cpu.push_back(s.run.user + s.run.system);
      user.push_back(s.run.user);
      sys.push_back(s.run.system);
      peak.push_back(s.run.peak_mib);
      if (find_curl != samples.end() && i < find_curl->second.size() && find_curl->second[i].ok) {
        const Sample& curl = find_curl->second[i];
        speed_ratio.push_back(curl.run.wall / s.run.wall);
        const double curl_cpu = curl.run.user + curl.run.system;
        if (curl_cpu > 0) cpu_ratio.push_back((s.run.user + s.run.system) / curl_cpu);
      }
    }
    if (wall.empty()) {
      std::printf("%-26s %8s\n", c.name.c_str(), "FAILED");
      continue;
    }
    const double w = median(wall);
    std::printf("%-26s %8.2f %9.1f %8.2f %8.2f %8.2f %9.1f", c.name.c_str(), w,
                static_cast<double>(size) / (1 << 20) / w, median(cpu), median(user), median(sys), median(peak));
    if (!speed_ratio.empty()) {
      std::printf(" %8.2fx %8.2fx", median(speed_ratio), median(cpu_ratio));
    } else {
      std::printf(" %9s %9s", "-", "-");
    }
    std::printf(" %6d\n", fails);
  }
}

// Against the server's per-connection limit: for each connection count,
// our speed against aria2c's (paired by round) and each against the limit.
void print_limited(const std::map<std::string, std::vector<Sample>>& samples, const std::vector<std::size_t>& counts,
                   std::uint64_t size, double limit) {
  std::printf("\nagainst the limit of %.1f MiB/s per connection (medians; ratios paired by round)\n", limit / (1 << 20));
  std::printf("%-12s %14s %14s %12s %12s\n", "connections", "ours/aria2c", "ours/limit", "aria2c/limit", "rounds");
  for (const std::size_t n : counts) {
    const auto ours = samples.find("lumdra chunked x" + std::to_string(n));
    const auto aria = samples.find("aria2c -x" + std::to_string(n) + " -s" + std::to_string(n) + " -k1M");
    const double bound = limit * static_cast<double>(n);
    std::vector<double> against_aria, ours_limit, aria_limit;
    const std::size_t rounds = std::max(ours == samples.end() ? 0 : ours->second.size(),
                                        aria == samples.end() ? 0 : aria->second.size());
    for (std::size_t i = 0; i < rounds; ++i) {
      const Sample* o = ours != samples.end() && i < ours->second.size() && ours->second[i].ok ? &ours->second[i] : nullptr;
      const Sample* a = aria != samples.end() && i < aria->second.size() && aria->second[i].ok ? &aria->second[i] : nullptr;
      if (o) ours_limit.push_back(static_cast<double>(size) / o->run.wall / bound);
      if (a) aria_limit.push_back(static_cast<double>(size) / a->run.wall / bound);
      if (o && a) against_aria.push_back(a->run.wall / o->run.wall);
    }
    const auto cell = [](const std::vector<double>& v) {
      char text[32];
      if (v.empty()) return std::string("-");
      std::snprintf(text, sizeof text, "%.3fx", median(v));
      return std::string(text);
    };
    std::printf("%-12zu %14s %14s %12s %12zu\n", n, cell(against_aria).c_str(), cell(ours_limit).c_str(),
                cell(aria_limit).c_str(), against_aria.size());
  }
}

// The 1-, 5- and 15-minute load of /proc/loadavg.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

bool on_tmpfs(const fs::path& dir) {
  struct statfs info {};
  constexpr long kTmpfsMagic = 0x01021994;
  return ::statfs(dir.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kTmpfsMagic;
}

// Dirty plus Writeback of /proc/meminfo, in KiB.
std::uint64_t unwritten_kib() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::uint64_t total = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "Dirty:" || key == "Writeback:") total += value;
  }
  return total;
}

// sync, then waits (at most a minute) until the machine's unwritten pages are
// down to a few MiB.
void settle_disk() {
  ::sync();
  constexpr std::uint64_t kSettledKib = 16 * 1024;
  for (int tick = 0; tick < 600 && unwritten_kib() > kSettledKib; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  std::vector<std::size_t> worker_counts;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> steal_min;
  std::size_t write_buffer = 0;
  std::size_t receive_buffer = 0;
  int runs = 5;
  bool serve = false;
  std::string url;
  std::string sha256;
  std::string only;
  fs::path dir_base = "/var/tmp";
  std::optional<std::string> fetch_kind;
  std::string fetch_out;
  bool size_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--serve") {
      serve = true;
    } else if (a == "--size" && has_value) {
      size = std::stoull(argv[++i]);
      size_given = true;
    } else if (a == "--workers" && has_value) {
      const std::string list = argv[++i];
      for (std::size_t at = 0; at < list.size();) {
        const auto comma = std::min(list.find(',', at), list.size());
        worker_counts.push_back(std::stoul(list.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (a == "--steal-min" && has_value) {
      steal_min = std::stoull(argv[++i]);
    } else if (a == "--limit" && has_value) {
      limit = std::stoull(argv[++i]);
    } else if (a == "--runs" && has_value) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--dir" && has_value) {
      dir_base = argv[++i];
    } else if (a == "--url" && has_value) {
      url = argv[++i];
    } else if (a == "--sha256" && has_value) {
      sha256 = argv[++i];
    } else if (a == "--only" && has_value) {
      only = std::string(",") + argv[++i] + ",";
    } else if (a == "--write-buffer" && has_value) {
      write_buffer = std::stoul(argv[++i]);
    } else if (a == "--receive-buffer" && has_value) {
      receive_buffer = std::stoul(argv[++i]);
    } else if (a == "--fetch" && i + 3 < argc) {
      fetch_kind = argv[++i];
      url = argv[++i];
      fetch_out = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size BYTES] [--workers N[,N...]] [--runs N] [--dir FOLDER] [--url URL [--sha256 HEX]]\n"
                   "          [--only NAME,...] [--limit BYTES] [--write-buffer BYTES] [--receive-buffer BYTES]\n"
                   "          [--steal-min BYTES]\n"
                   "       %s --serve [--size BYTES]\n",
                   argv[0], argv[0]);
      return 2;
    }
  }

  if (worker_counts.empty()) {
    worker_counts = limit > 0 ? std::vector<std::size_t>{8, 16} : std::vector<std::size_t>{16};
  }
  const std::size_t workers = worker_counts.front();
  if (fetch_kind) {
    return fetch(*fetch_kind, url, fetch_out, size_given ? size : 0, workers, write_buffer, receive_buffer,
                 steal_min);
  }

  if (serve) {
    auto file = std::make_shared<GeneratedFile>(size);
    lumdra::fakes::RangeServer server(
        size, [file](std::uint64_t offset, char* out, std::size_t n) { file->read(offset, out, n); }, {}, 64);
    std::printf("%s\n%llu bytes, sha256 %s\n", server.url("/bench.bin").c_str(),
                static_cast<unsigned long long>(size), digest_of(*file).c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }

  const std::string self = fs::canonical("/proc/self/exe").string();
  std::unique_ptr<ServerProcess> server;
  if (url.empty()) {
    server = std::make_unique<ServerProcess>();
    if (!server->start(self, size)) {
      std::fprintf(stderr, "cannot start the loopback server\n");
      return 1;
    }
    url = server->url;
    sha256 = server->sha256;
    size_given = true;
  }

  std::string pattern = (dir_base / "lumdra-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path out = dir / "out.bin";

  const std::string size_text = std::to_string(size);
  const auto ours = [&](const std::string& kind, std::size_t count) {
    std::vector<std::string> a = {self, "--fetch", kind, url, out.string(), "--workers", std::to_string(count)};
    if (size_given) a.insert(a.end(), {"--size", size_text});
    if (write_buffer > 0) a.insert(a.end(), {"--write-buffer", std::to_string(write_buffer)});
    if (receive_buffer > 0) a.insert(a.end(), {"--receive-buffer", std::to_string(receive_buffer)});
    if (steal_min) a.insert(a.end(), {"--steal-min", std::to_string(*steal_min)});
    return a;
  };
  std::vector<Contender> contenders;
  const auto wanted = [&](const std::string& key) { return only.empty() || only.find("," + key + ",") != std::string::npos; };
  const auto named = [&](const std::string& key) { return only.find("," + key + ",") != std::string::npos; };
  const auto aria = find_program("aria2c");
  const std::vector<std::string> aria_common = {"-q", "--file-allocation=none", "--allow-overwrite=true",
                                                "--auto-file-renaming=false", "-d", dir.string(),
                                                "-o", out.filename().string()};
  const auto aria_run = [&](std::vector<std::string> options) {
    std::vector<std::string> a = {*aria};
    a.insert(a.end(), options.begin(), options.end());
    a.insert(a.end(), aria_common.begin(), aria_common.end());
    a.push_back(url);
    return a;
  };
  if (limit > 0) {
    // Each connection count: ours, then aria2c with 1 MiB pieces.
    if (named("curl")) {
      if (const auto curl = find_program("curl")) contenders.push_back({"curl -o", {*curl, "-s", "-f", "-o", out.string(), url}});
    }
    for (const std::size_t n : worker_counts) {
      const std::string count = std::to_string(n);
      if (wanted("chunked")) contenders.push_back({"lumdra chunked x" + count, ours("chunked", n)});
      if (aria && (wanted("aria2c") || wanted("aria2c-k1M"))) {
        contenders.push_back({"aria2c -x" + count + " -s" + count + " -k1M",
                              aria_run({"-x" + count, "-s" + count, "-k1M"})});
      }
    }
    if (!aria) std::printf("aria2c not found: skipped\n");
  } else {
    if (const auto curl = find_program("curl"); curl && wanted("curl")) {
      contenders.push_back({"curl -o", {*curl, "-s", "-f", "-o", out.string(), url}});
    } else if (!curl) {
      std::printf("curl not found: skipped (no ratios)\n");
    }
    if (wanted("chunked")) contenders.push_back({"lumdra chunked x" + std::to_string(workers), ours("chunked", workers)});
    if (wanted("single")) contenders.push_back({"lumdra download_file", ours("single", workers)});
    if (aria) {
      if (wanted("aria2c")) contenders.push_back({"aria2c -x8 -s8", aria_run({"-x8", "-s8"})});
      if (wanted("aria2c-k1M")) contenders.push_back({"aria2c -x16 -s16 -k1M", aria_run({"-x16", "-s16", "-k1M"})});
    } else {
      std::printf("aria2c not found: skipped\n");
    }
  }
  std::string launcher = (fs::path(self).parent_path() / "peak_run").string();
  if (::access(launcher.c_str(), X_OK) != 0) {
    std::printf("no peak_run beside the benchmark: peak memory includes the benchmark's own\n");
    launcher.clear();
  }
  const fs::path result_file = dir / "run.result";

  std::printf("source %s, %s bytes, outputs in %s, %d round(s) in alternating order\n", url.c_str(),
              size_given ? size_text.c_str() : "?", dir.c_str(), runs);
  if (sha256.empty()) std::printf("no --sha256: curl's first download is the reference\n");
  std::printf("load at the start: %s\n", load_average().c_str());
  std::fflush(stdout);

  std::map<std::string, std::vector<Sample>> samples;
  bool all_ok = true;
  const bool on_disk = !on_tmpfs(dir);
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const Contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      std::error_code ec;
      fs::remove(out, ec);
      if (on_disk) settle_disk();
      Sample s;
      s.run = run_program(c.argv, launcher, result_file);
      const auto got = s.run.exited_ok ? digest_of(out) : std::nullopt;
      if (got && sha256.empty()) sha256 = *got;
      s.ok = got && *got == sha256;
      if (s.ok && !size_given) {
        size = fs::file_size(out, ec);
        size_given = !ec;
      }
      if (!s.ok) all_ok = false;
      std::printf("round %d  %-26s %s  %.2f s  cpu %.2f s\n", round + 1, c.name.c_str(), s.ok ? "ok" : "FAILED",
                  s.run.wall, s.run.user + s.run.system);
      std::fflush(stdout);
      samples[c.name].push_back(s);
      fs::remove(out, ec);
    }
  }

  print_report(contenders, samples, size, runs);
  if (limit > 0) print_limited(samples, worker_counts, size, static_cast<double>(limit));
  std::printf("load at the end: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 1;
}
