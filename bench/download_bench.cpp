// Download throughput, side by side, as a user gets it: our chunked download
// (the real `download_file_chunked` command, run through lumdra-cmd as the
// page calls it, its progress events written out) and our single-stream
// `download_file`, against curl (one stream) and aria2c -xN -sN -k1M, all
// fetching the same file into the same folder. The contenders run as child
// processes; each output is checked by SHA-256 and removed.
//
//   download_bench --cmd LUMDRA_CMD [--size BYTES] [--workers N] [--runs N]
//                  [--dirs FOLDER,...] [--url URL] [--limited-url URL --limit BYTES]
//                  [--sha256 HEX] [--only curl,chunked,single,aria2c]
//   download_bench --serve [--size BYTES]   serve the file until stdin ends
//
// Cases: for each output folder of --dirs (default /dev/shm, tmpfs, and
// /var/tmp, the disk), the unlimited case (--url: curl, ours, download_file
// and aria2c, ratios against curl) and the limited one (--limited-url, a
// server that holds each connection to --limit bytes per second: ours and
// aria2c at --workers connections, default 16, ratios against aria2c, and
// each one's share of its limit, connections × limit, so a contender the
// machine starved is seen). Every run of every case is in every round, each
// round starting one run further along, so the cases are paired by round.
// Printed per contender: median wall time, speed, CPU time, peak memory;
// paired by round, the ratios; then the goals, with the load.
//
// Peak memory and CPU time are the contender's own: each one is started by
// a small launcher (peak_run, built from bench/peak_run.c beside this
// program), since a process spawned straight from this one would count this
// one's memory in its peak.
//
// Without --url and --limited-url a generated file is served by a loopback
// range server in a process of its own (so its CPU time is nobody's); its
// digest is known. Otherwise the digest is --sha256, or else the first
// download's. On a disk folder every run starts after a sync, once the kernel
// has written back what earlier runs left dirty, so no run pays for another's.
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

#include "bench_file.hpp"
#include "fakes/range_server.hpp"
#include "base/json.hpp"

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
  std::size_t connections = 1;
  bool chunked = false;  // ours, the one the goals are for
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

// One case: the contenders fetching one URL into one folder, against one
// reference (curl where nothing limits; aria2c at equal connections under a
// per-connection limit).
struct Case {
  std::string name;
  fs::path dir;
  double limit = 0;  // bytes per second per connection; 0: none
  std::string reference;
  std::vector<Contender> contenders;
};

std::string times_text(const std::vector<double>& v, const char* format = "%.2fx") {
  if (v.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, median(v));
  return text;
}

// Per contender: medians of wall time, speed, CPU, peak memory; paired by
// round, the speed and CPU against the case's reference; under a limit, the
// speed's share of the contender's limit (its connections × the limit).
void print_case(const Case& c, const std::map<std::string, std::vector<Sample>>& samples, std::uint64_t size,
                int runs) {
  const auto key = [&](const Contender& k) { return c.name + "/" + k.name; };
  const std::vector<Sample>* reference = nullptr;
  for (const auto& k : c.contenders) {
    if (k.name == c.reference) reference = &samples.at(key(k));
  }
  std::printf("\n%s: medians over %d round(s); ratios paired by round against %s\n", c.name.c_str(), runs,
              reference ? c.reference.c_str() : "nothing (not run)");
  std::printf("%-26s %8s %9s %8s %8s %9s %9s %9s %11s %6s\n", "download", "wall s", "MiB/s", "cpu s", "sys s",
              "peak MiB", "speed×", "cpu×", "of limit", "fails");
  for (const auto& k : c.contenders) {
    const auto& list = samples.at(key(k));
    std::vector<double> wall, cpu, sys, peak, speed_ratio, cpu_ratio, share;
    int fails = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Sample& s = list[i];
      if (!s.ok) {
        ++fails;
        continue;
      }
      wall.push_back(s.run.wall);
      cpu.push_back(s.run.user + s.run.system);
      sys.push_back(s.run.system);
      peak.push_back(s.run.peak_mib);
      if (c.limit > 0) share.push_back(static_cast<double>(size) / s.run.wall / (c.limit * k.connections));
      if (reference && i < reference->size() && (*reference)[i].ok) {
        const Sample& r = (*reference)[i];
        speed_ratio.push_back(r.run.wall / s.run.wall);
        const double r_cpu = r.run.user + r.run.system;
        if (r_cpu > 0) cpu_ratio.push_back((s.run.user + s.run.system) / r_cpu);
      }
    }
    if (wall.empty()) {
      std::printf("%-26s %8s (%d of %zu)\n", k.name.c_str(), "FAILED", fails, list.size());
      continue;
    }
    const double w = median(wall);
    std::printf("%-26s %8.2f %9.1f %8.2f %8.2f %9.1f %9s %9s %11s %6d\n", k.name.c_str(), w,
                static_cast<double>(size) / (1 << 20) / w, median(cpu), median(sys), median(peak),
                times_text(speed_ratio).c_str(), times_text(cpu_ratio).c_str(), times_text(share, "%.3fx").c_str(),
                fails);
  }
}

// The goals, for the chunked download of each case, paired by round.
void print_goals(const std::vector<Case>& cases, const std::map<std::string, std::vector<Sample>>& samples,
                 std::uint64_t size) {
  std::printf("\ngoals (paired medians)\n");
  for (const auto& c : cases) {
    for (const auto& k : c.contenders) {
      if (!k.chunked) continue;
      const auto& ours = samples.at(c.name + "/" + k.name);
      const auto found = samples.find(c.name + "/" + c.reference);
      std::vector<double> against, share;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!ours[i].ok) continue;
        if (c.limit > 0) share.push_back(static_cast<double>(size) / ours[i].run.wall / (c.limit * k.connections));
        if (found != samples.end() && i < found->second.size() && found->second[i].ok) {
          against.push_back(found->second[i].run.wall / ours[i].run.wall);
        }
      }
      if (c.limit > 0) {
        std::printf("  %s: %s / %s %s  [goal >= 1.0x]; of the limit %s  [goal >= 0.95x]\n", c.name.c_str(),
                    k.name.c_str(), c.reference.c_str(), times_text(against, "%.3fx").c_str(),
                    times_text(share, "%.3fx").c_str());
      } else {
        std::printf("  %s: %s / %s %s%s\n", c.name.c_str(), k.name.c_str(), c.reference.c_str(),
                    times_text(against).c_str(), on_tmpfs(c.dir) ? "  [goal >= 2x]" : "");
      }
    }
  }
}

std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= list.size();) {
    const auto comma = std::min(list.find(',', at), list.size());
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  std::size_t workers = 16;
  std::uint64_t limit = 0;
  int runs = 5;
  bool serve = false;
  std::string url, limited_url, sha256, only, cmd;
  std::vector<std::string> dirs;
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
      workers = std::clamp<std::size_t>(std::stoul(argv[++i]), 1, 64);
    } else if (a == "--limit" && has_value) {
      limit = std::stoull(argv[++i]);
    } else if (a == "--runs" && has_value) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--dirs" && has_value) {
      dirs = split_list(argv[++i]);
    } else if (a == "--url" && has_value) {
      url = argv[++i];
    } else if (a == "--limited-url" && has_value) {
      limited_url = argv[++i];
    } else if (a == "--sha256" && has_value) {
      sha256 = argv[++i];
    } else if (a == "--only" && has_value) {
      only = std::string(",") + argv[++i] + ",";
    } else if (a == "--cmd" && has_value) {
      cmd = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s --cmd LUMDRA_CMD [--size BYTES] [--workers N] [--runs N] [--dirs FOLDER,...]\n"
                   "          [--url URL] [--limited-url URL --limit BYTES] [--sha256 HEX] [--only NAME,...]\n"
                   "       %s --serve [--size BYTES]\n",
                   argv[0], argv[0]);
      return 2;
    }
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
  if (cmd.empty() || ::access(cmd.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "download_bench: --cmd must name the built lumdra-cmd\n");
    return 2;
  }
  if (dirs.empty()) dirs = {"/dev/shm", "/var/tmp"};

  const std::string self = fs::canonical("/proc/self/exe").string();
  std::unique_ptr<ServerProcess> server;
  if (url.empty() && limited_url.empty()) {
    server = std::make_unique<ServerProcess>();
    if (!server->start(self, size)) {
      std::fprintf(stderr, "cannot start the loopback server\n");
      return 1;
    }
    url = server->url;
    sha256 = server->sha256;
    size_given = true;
  }

  const auto wanted = [&](const std::string& key) { return only.empty() || only.find("," + key + ",") != std::string::npos; };
  const auto curl = find_program("curl");
  const auto aria = find_program("aria2c");
  if (!curl) std::printf("curl not found: skipped\n");
  if (!aria) std::printf("aria2c not found: skipped\n");
  const std::string count = std::to_string(workers);
  const std::string aria_name = "aria2c -x" + count + " -s" + count + " -k1M";

  // The contenders as the page and a user run them: ours is the real command
  // through lumdra-cmd, its events written out as the page's host does.
  std::vector<fs::path> made;
  std::vector<Case> cases;
  for (const auto& base : dirs) {
    std::string pattern = (fs::path(base) / "lumdra-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror(("mkdtemp in " + base).c_str());
      return 1;
    }
    made.push_back(pattern);
    const fs::path out = fs::path(pattern) / "out.bin";
    const std::string where = std::string(on_tmpfs(base) ? "tmpfs " : "disk ") + base;
    const auto ours = [&](const std::string& from, bool chunked) {
      lumdra::Json args = {{"url", from}, {"filePath", out.string()}};
      if (chunked) {
        if (size_given) args["expectedSize"] = size;
        args["maxWorkers"] = workers;
        args["downloadId"] = "bench";
      }
      return std::vector<std::string>{cmd, chunked ? "download_file_chunked" : "download_file", args.dump()};
    };
    const auto aria_run = [&](const std::string& from) {
      return std::vector<std::string>{*aria, "-x" + count, "-s" + count, "-k1M", "-q", "--file-allocation=none",
                                      "--allow-overwrite=true", "--auto-file-renaming=false",
                                      "-d", out.parent_path().string(), "-o", out.filename().string(), from};
    };
    if (!url.empty()) {
      Case c{"unlimited, " + where, pattern, 0, "curl -o", {}};
      if (curl && wanted("curl")) c.contenders.push_back({"curl -o", {*curl, "-s", "-f", "-o", out.string(), url}, 1});
      if (wanted("chunked")) c.contenders.push_back({"lumdra chunked x" + count, ours(url, true), workers, true});
      if (wanted("single")) c.contenders.push_back({"lumdra download_file", ours(url, false), 1});
      if (aria && wanted("aria2c")) c.contenders.push_back({aria_name, aria_run(url), workers});
      cases.push_back(std::move(c));
    }
    if (!limited_url.empty() && limit > 0) {
      char name[96];
      std::snprintf(name, sizeof name, "limited %.0f MiB/s x%zu, ", static_cast<double>(limit) / (1 << 20), workers);
      Case c{name + where, pattern, static_cast<double>(limit), aria_name, {}};
      if (wanted("chunked")) c.contenders.push_back({"lumdra chunked x" + count, ours(limited_url, true), workers, true});
      if (aria && wanted("aria2c")) c.contenders.push_back({aria_name, aria_run(limited_url), workers});
      cases.push_back(std::move(c));
    }
  }
  std::string launcher = (fs::path(self).parent_path() / "peak_run").string();
  if (::access(launcher.c_str(), X_OK) != 0) {
    std::printf("no peak_run beside the benchmark: peak memory includes the benchmark's own\n");
    launcher.clear();
  }

  // Every case in every round, each round starting one run further along.
  struct Entry {
    const Case* c;
    const Contender* k;
  };
  std::vector<Entry> entries;
  for (const auto& c : cases) {
    for (const auto& k : c.contenders) entries.push_back({&c, &k});
  }
  std::printf("%s bytes; %zu case(s), %zu run(s) a round, %d round(s) in alternating order\n",
              size_given ? std::to_string(size).c_str() : "?", cases.size(), entries.size(), runs);
  for (const auto& c : cases) std::printf("  %s: %s\n", c.name.c_str(), c.dir.c_str());
  if (sha256.empty()) std::printf("no --sha256: the first download is the reference\n");
  std::printf("load at the start: %s\n", bench::load_average().c_str());
  std::fflush(stdout);

  std::map<std::string, std::vector<Sample>> samples;
  bool all_ok = true;
  for (int round = 0; round < runs; ++round) {
    for (std::size_t n = 0; n < entries.size(); ++n) {
      const Entry& e = entries[(n + static_cast<std::size_t>(round)) % entries.size()];
      const fs::path out = e.c->dir / "out.bin";
      std::error_code ec;
      fs::remove(out, ec);
      if (!on_tmpfs(e.c->dir)) settle_disk();
      Sample s;
      s.run = run_program(e.k->argv, launcher, e.c->dir / "run.result");
      const auto got = s.run.exited_ok ? digest_of(out) : std::nullopt;
      if (got && sha256.empty()) sha256 = *got;
      s.ok = got && *got == sha256;
      if (s.ok && !size_given) {
        size = fs::file_size(out, ec);
        size_given = !ec;
      }
      if (!s.ok) all_ok = false;
      std::printf("round %d  %-40s %-24s %s  %.2f s  cpu %.2f s  load %s\n", round + 1, e.c->name.c_str(),
                  e.k->name.c_str(), s.ok ? "ok" : "FAILED", s.run.wall, s.run.user + s.run.system,
                  bench::load_average().c_str());
      std::fflush(stdout);
      samples[e.c->name + "/" + e.k->name].push_back(s);
      fs::remove(out, ec);
    }
  }

  for (const auto& c : cases) print_case(c, samples, size, runs);
  print_goals(cases, samples, size);
  std::printf("load at the end: %s\n", bench::load_average().c_str());
  for (const auto& dir : made) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return all_ok ? 0 : 1;
}
