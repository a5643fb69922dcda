// Download throughput, side by side: our chunked download and our
// single-stream download against curl (one stream) and aria2c, all fetching
// the same file. The contenders run as child processes in alternating order,
// round after round; each output is checked by SHA-256 and removed. Printed
// per contender: median wall time, speed, CPU time (user + system) and peak
// memory; and, paired by round, the speed and CPU ratios against curl.
//
//   download_bench [--size BYTES] [--workers N] [--runs N] [--dir FOLDER]
//                  [--url URL [--sha256 HEX]] [--only NAME,...]
//                  [--write-buffer BYTES] [--receive-buffer BYTES]
//   download_bench --serve [--size BYTES]   serve the file until stdin ends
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

#include "fakes/range_server.hpp"
#include "http/download_chunked.hpp"
#include "http/download_single.hpp"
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

// Runs a program with its output discarded and measures it.
RunResult run_program(const std::vector<std::string>& argv) {
  RunResult r;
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
          std::size_t workers, std::size_t write_buffer, std::size_t receive_buffer) {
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
  std::size_t workers = 16;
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
      workers = std::stoul(argv[++i]);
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
                   "usage: %s [--size BYTES] [--workers N] [--runs N] [--dir FOLDER] [--url URL [--sha256 HEX]]\n"
                   "          [--only NAME,...] [--write-buffer BYTES] [--receive-buffer BYTES]\n"
                   "       %s --serve [--size BYTES]\n",
                   argv[0], argv[0]);
      return 2;
    }
  }

  if (fetch_kind) {
    return fetch(*fetch_kind, url, fetch_out, size_given ? size : 0, workers, write_buffer, receive_buffer);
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
  const auto ours = [&](const std::string& kind) {
    std::vector<std::string> a = {self, "--fetch", kind, url, out.string(), "--workers", std::to_string(workers)};
    if (size_given) a.insert(a.end(), {"--size", size_text});
    if (write_buffer > 0) a.insert(a.end(), {"--write-buffer", std::to_string(write_buffer)});
    if (receive_buffer > 0) a.insert(a.end(), {"--receive-buffer", std::to_string(receive_buffer)});
    return a;
  };
  std::vector<Contender> contenders;
  const auto wanted = [&](const std::string& key) { return only.empty() || only.find("," + key + ",") != std::string::npos; };
  if (const auto curl = find_program("curl"); curl && wanted("curl")) {
    contenders.push_back({"curl -o", {*curl, "-s", "-f", "-o", out.string(), url}});
  } else if (!curl) {
    std::printf("curl not found: skipped (no ratios)\n");
  }
  if (wanted("chunked")) contenders.push_back({"lumdra chunked x" + std::to_string(workers), ours("chunked")});
  if (wanted("single")) contenders.push_back({"lumdra download_file", ours("single")});
  if (const auto aria = find_program("aria2c")) {
    const std::vector<std::string> common = {"-q", "--file-allocation=none", "--allow-overwrite=true",
                                             "--auto-file-renaming=false", "-d", dir.string(),
                                             "-o", out.filename().string()};
    if (wanted("aria2c")) {
      std::vector<std::string> a = {*aria, "-x8", "-s8"};
      a.insert(a.end(), common.begin(), common.end());
      a.push_back(url);
      contenders.push_back({"aria2c -x8 -s8", a});
    }
    if (wanted("aria2c-k1M")) {
      std::vector<std::string> a = {*aria, "-x16", "-s16", "-k1M"};
      a.insert(a.end(), common.begin(), common.end());
      a.push_back(url);
      contenders.push_back({"aria2c -x16 -s16 -k1M", a});
    }
  } else {
    std::printf("aria2c not found: skipped\n");
  }

  std::printf("source %s, %s bytes, outputs in %s, %d round(s) in alternating order\n", url.c_str(),
              size_given ? size_text.c_str() : "?", dir.c_str(), runs);
  if (sha256.empty()) std::printf("no --sha256: curl's first download is the reference\n");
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
      s.run = run_program(c.argv);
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
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 1;
}
