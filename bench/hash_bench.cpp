// Whole-file digests: the job of quark_file_hashes (MD5 and SHA-1 on two
// threads over one read) against md5sum followed by sha1sum, and against
// sha1sum alone, on the same generated file, in alternating rounds. The
// file is read once first so every run hashes from the page cache. Prints
// each round with the load, the best times and the median paired ratios, then
// the in-memory speed of each digest alone (our MD5, the crypto library's MD5
// and SHA-1), which bounds the two-thread job; fails only when the digests
// disagree.
//
//   hash_bench [--size BYTES] [--runs N] [--file PATH]
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/md5.hpp"
#include "bench_file.hpp"
#include "drives/common/file_facts.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The first word of the tool's output (the digest).
std::string run_tool(const std::string& tool, const fs::path& file) {
  const std::string command = tool + " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  std::string out(buffer, n);
  return out.substr(0, out.find(' '));
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The 1, 5 and 15 minute load averages.
std::string load_text() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// MB/s of `feed` over `bytes`, the best of three passes.
template <typename Feed>
double best_mb_per_s(const std::vector<char>& bytes, Feed feed) {
  double best = 1e300;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = Clock::now();
    feed(bytes);
    best = std::min(best, seconds_since(start));
  }
  return static_cast<double>(bytes.size()) / best / 1e6;
}

double library_mb_per_s(const std::vector<char>& bytes, const EVP_MD* md) {
  return best_mb_per_s(bytes, [md](const std::vector<char>& b) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = bench::bench_file(argc, argv, "hash_bench", 3);
  if (!args) return 2;
  const auto& [file, size, runs, generated] = *args;
  // Warm the page cache.
  run_tool("cat >/dev/null <", file);

  // Alternating rounds: ours, the pair, sha1sum alone (the slower digest's
  // one pass), with paired ratios per round and their medians.
  std::vector<double> to_pair, to_sha1, to_slower;
  std::string md5, sha1;
  bool agree = true;
  double best_ours = 1e300, best_pair = 1e300, best_sha1 = 1e300;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const auto facts = lumdra::drives::read_file_facts(file.string());
    const double ours = seconds_since(start);
    if (!facts.ok()) {
      std::cerr << facts.error() << "\n";
      agree = false;
      break;
    }
    start = Clock::now();
    md5 = run_tool("md5sum", file);
    sha1 = run_tool("sha1sum", file);
    const double pair = seconds_since(start);
    start = Clock::now();
    run_tool("sha1sum", file);
    const double sha1_alone = seconds_since(start);
    start = Clock::now();
    run_tool("md5sum", file);
    const double md5_alone = seconds_since(start);
    agree = agree && md5 == facts->md5 && sha1 == facts->sha1;
    best_ours = std::min(best_ours, ours);
    best_pair = std::min(best_pair, pair);
    best_sha1 = std::min(best_sha1, sha1_alone);
    to_pair.push_back(pair / ours);
    to_sha1.push_back(ours / sha1_alone);
    to_slower.push_back(ours / std::max(md5_alone, sha1_alone));
    std::printf("round %d: ours %.2f s, md5sum+sha1sum %.2f s, sha1sum %.2f s, md5sum %.2f s, load %s\n", run + 1,
                ours, pair, sha1_alone, md5_alone, load_text().c_str());
  }
  if (generated) fs::remove(file);

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("file: %.0f MiB, %d alternating rounds, load at the end %s\n", mib, runs, load_text().c_str());
  std::printf("quark_file_hashes (one read, two threads): best %7.2f s  %7.1f MiB/s\n", best_ours, mib / best_ours);
  std::printf("md5sum + sha1sum (two reads):              best %7.2f s  %7.1f MiB/s\n", best_pair, mib / best_pair);
  std::printf("sha1sum alone:                             best %7.2f s  %7.1f MiB/s\n", best_sha1, mib / best_sha1);
  std::printf("paired: pair/ours median %.2fx [goal >= 1.8x]; ours/sha1sum median %.2fx [goal <= 1.1x]\n",
              median(to_pair), median(to_sha1));
  std::printf("paired: ours/(the slower of md5sum and sha1sum alone) median %.2fx\n", median(to_slower));

  // Each digest alone on one core, from memory: the job cannot beat the slower.
  std::vector<char> bytes(std::size_t{256} << 20);
  std::mt19937_64 gen(7);
  for (auto& byte : bytes) byte = static_cast<char>(gen());
  const double ours_md5 = best_mb_per_s(bytes, [](const std::vector<char>& b) {
    lumdra::Md5 md5;
    md5.update(b.data(), b.size());
    md5.finish();
  });
  const double library_md5 = library_mb_per_s(bytes, EVP_md5());
  const double library_sha1 = library_mb_per_s(bytes, EVP_sha1());
  std::printf("in memory, one core: our MD5 %.0f MB/s, library MD5 %.0f MB/s (ours %.2fx), library SHA-1 %.0f MB/s\n",
              ours_md5, library_md5, ours_md5 / library_md5, library_sha1);
  std::printf("the file at our MD5's speed alone: %.2f s\n", static_cast<double>(size) / (ours_md5 * 1e6));
  if (!agree) {
    std::fprintf(stderr, "digests disagree: md5sum %s sha1sum %s\n", md5.c_str(), sha1.c_str());
    return 1;
  }
  return 0;
}
