// The GCID job of xunlei_file_gcid against sha1sum (coreutils) on the same
// generated file, read once first so every run hashes from the page cache.
// Prints the best wall time and the CPU time of each side over the runs and
// the ratios. The GCID hashes every byte once plus one digest per block, so
// it should stay close to one plain SHA-1 pass.
//
//   gcid_bench [--size BYTES] [--runs N] [--file PATH]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "drives/common/file_gcid.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(int who) {
  struct rusage usage {};
  ::getrusage(who, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

void write_random_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 gen(42);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& word : block) word = gen();
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= static_cast<std::uint64_t>(n);
  }
}

void run_quiet(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return;
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, pipe) > 0) {
  }
  ::pclose(pipe);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = std::uint64_t{2} << 30;
  int runs = 3;
  std::string given;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size") size = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--file") given = argv[i + 1];
    else {
      std::cerr << "usage: gcid_bench [--size BYTES] [--runs N] [--file PATH]\n";
      return 2;
    }
  }
  const fs::path file = given.empty() ? fs::temp_directory_path() / ("lumdra-gcid-bench-" + std::to_string(::getpid()))
                                      : fs::path(given);
  if (given.empty()) {
    std::cout << "writing " << size << " bytes to " << file << "\n";
    write_random_file(file, size);
  }
  size = fs::file_size(file);
  const std::string quoted = "'" + file.string() + "'";
  run_quiet("cat >/dev/null <" + quoted);  // warm the page cache

  double ours = 1e300, tool = 1e300, ours_cpu = 1e300, tool_cpu = 1e300;
  std::string gcid;
  for (int run = 0; run < runs; ++run) {
    double cpu = cpu_seconds(RUSAGE_SELF);
    auto start = Clock::now();
    const auto result = lumdra::drives::read_file_gcid(file.string());
    ours = std::min(ours, seconds_since(start));
    ours_cpu = std::min(ours_cpu, cpu_seconds(RUSAGE_SELF) - cpu);
    if (!result.ok()) {
      std::cerr << result.error() << "\n";
      return 1;
    }
    gcid = result->gcid;
    cpu = cpu_seconds(RUSAGE_CHILDREN);
    start = Clock::now();
    run_quiet("sha1sum " + quoted);
    tool = std::min(tool, seconds_since(start));
    tool_cpu = std::min(tool_cpu, cpu_seconds(RUSAGE_CHILDREN) - cpu);
  }
  if (given.empty()) fs::remove(file);

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("file: %.0f MiB, best of %d runs, GCID %s\n", mib, runs, gcid.c_str());
  std::printf("xunlei_file_gcid: %7.2f s wall  %7.2f s CPU  %7.1f MiB/s\n", ours, ours_cpu, mib / ours);
  std::printf("sha1sum:          %7.2f s wall  %7.2f s CPU  %7.1f MiB/s\n", tool, tool_cpu, mib / tool);
  std::printf("ratio ours / sha1sum: wall %.2f, CPU %.2f\n", ours / tool, ours_cpu / tool_cpu);
  return 0;
}
