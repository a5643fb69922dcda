// Download throughput on loopback: our chunked download against curl (one
// stream) and aria2c (-x8 -s8), all fetching the same generated file from
// one ranged loopback server. Each output is checked by SHA-256 and removed.
//
//   download_bench [--size BYTES] [--workers N] [--runs N]
//   download_bench --serve [--size BYTES]   serve the file until stdin ends
//
// Not a test: it prints figures and fails only when a download is wrong.
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/event_sink.hpp"
#include "base/panic.hpp"
#include "fakes/range_server.hpp"
#include "http/download_chunked.hpp"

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

// Events are counted, nothing else is offered.
class CountingMediator : public lumdra::runtime::EventSink {
 public:
  void emit(const std::string&, const lumdra::Json&) override { events.fetch_add(1); }
  std::atomic<std::uint64_t> events{0};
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

// Runs a program with its output discarded; true when it exits with 0.
bool run_program(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Figure {
  std::string name;
  double seconds = 0;
  bool ok = false;
};

// One line per download: its best run, and how much faster that is than
// the best runs of curl and aria2c.
void print_figures(const std::vector<Figure>& figures, std::uint64_t size) {
  std::vector<Figure> best;
  for (const auto& f : figures) {
    auto it = std::find_if(best.begin(), best.end(), [&](const Figure& b) { return b.name == f.name; });
    if (it == best.end()) {
      best.push_back(f);
    } else if (f.ok && (!it->ok || f.seconds < it->seconds)) {
      *it = f;
    } else if (!f.ok) {
      it->ok = false;
    }
  }
  const auto find = [&](const std::string& prefix) -> const Figure* {
    for (const auto& f : best) {
      if (f.ok && f.name.starts_with(prefix)) return &f;
    }
    return nullptr;
  };
  const Figure* curl = find("curl");
  const Figure* aria = find("aria2c");
  std::printf("\nbest run of each (speed-up = other's time / this time)\n");
  std::printf("%-28s %10s %12s %10s %10s\n", "download", "seconds", "MiB/s", "vs curl", "vs aria2c");
  for (const auto& f : best) {
    if (!f.ok) {
      std::printf("%-28s %10s\n", f.name.c_str(), "FAILED");
      continue;
    }
    const double mib = static_cast<double>(size) / (1 << 20) / f.seconds;
    std::printf("%-28s %10.2f %12.1f", f.name.c_str(), f.seconds, mib);
    if (curl) {
      std::printf(" %9.2fx", curl->seconds / f.seconds);
    } else {
      std::printf(" %10s", "-");
    }
    if (aria) {
      std::printf(" %9.2fx", aria->seconds / f.seconds);
    } else {
      std::printf(" %10s", "-");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  std::size_t workers = 16;
  int runs = 1;
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--serve") {
      serve = true;
    } else if (a == "--size" && i + 1 < argc) {
      size = std::stoull(argv[++i]);
    } else if (a == "--workers" && i + 1 < argc) {
      workers = std::stoul(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--size BYTES] [--workers N] [--runs N] | --serve [--size BYTES]\n", argv[0]);
      return 2;
    }
  }

  auto file = std::make_shared<GeneratedFile>(size);
  lumdra::fakes::RangeServer server(
      size, [file](std::uint64_t offset, char* out, std::size_t n) { file->read(offset, out, n); }, {}, 64);
  const std::string url = server.url("/bench.bin");

  if (serve) {
    std::printf("%s\n%llu bytes, sha256 %s\n", url.c_str(), static_cast<unsigned long long>(size),
                digest_of(*file).c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }

  std::printf("loopback server %s, %llu bytes, %d run(s) each\n", url.c_str(),
              static_cast<unsigned long long>(size), runs);
  const std::string expected = digest_of(*file);

  std::string pattern = (fs::temp_directory_path() / "lumdra-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path out = dir / "out.bin";

  std::vector<Figure> figures;
  bool all_ok = true;
  const auto measure = [&](const std::string& name, const std::function<bool()>& run) {
    for (int r = 0; r < runs; ++r) {
      std::error_code ec;
      fs::remove(out, ec);
      const auto start = Clock::now();
      const bool ran = run();
      Figure f{name, std::chrono::duration<double>(Clock::now() - start).count(), false};
      const auto got = ran ? digest_of(out) : std::nullopt;
      f.ok = got && *got == expected;
      if (!f.ok) all_ok = false;
      std::printf("%-28s %s in %.2f s\n", name.c_str(), f.ok ? "ok" : "FAILED", f.seconds);
      std::fflush(stdout);
      figures.push_back(f);
      fs::remove(out, ec);
    }
  };

  CountingMediator events;
  measure("lumdra chunked x" + std::to_string(workers), [&] {
    lumdra::http::ChunkedRequest request;
    request.url = url;
    request.file_path = out.string();
    request.expected_size = size;
    request.max_workers = workers;
    const auto result = lumdra::http::download_chunked(events, request);
    if (!result.ok()) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result.ok();
  });

  if (const auto curl = find_program("curl")) {
    measure("curl (one stream)", [&] { return run_program({*curl, "-s", "-f", "-o", out.string(), url}); });
  } else {
    std::printf("curl not found: skipped\n");
  }
  if (const auto aria = find_program("aria2c")) {
    measure("aria2c -x8 -s8", [&] {
      return run_program({*aria, "-x8", "-s8", "-q", "--file-allocation=none", "--allow-overwrite=true",
                          "--auto-file-renaming=false", "-d", dir.string(), "-o", out.filename().string(), url});
    });
  } else {
    std::printf("aria2c not found: skipped\n");
  }

  print_figures(figures, size);
  std::printf("progress events sent by the chunked download: %llu\n",
              static_cast<unsigned long long>(events.events.load()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 1;
}
