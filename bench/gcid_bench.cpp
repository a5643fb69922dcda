// The GCID job of xunlei_file_gcid against sha1sum (coreutils) on the same
// generated file, read once first so every run hashes from the page cache.
// The two sides run in alternating order, round after round; printed are
// each side's median wall and CPU time and the median of the per-round
// ratios (paired by round, so a busy moment of a shared machine weighs on
// both sides of one ratio). The GCID hashes every byte once plus one digest per block, so
// it should stay close to one plain SHA-1 pass.
//
//   gcid_bench [--size BYTES] [--runs N] [--file PATH]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "drives/xunlei/xunlei_file_gcid.hpp"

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
  int runs = 5;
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

  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  std::vector<double> ours, tool, ours_cpu, tool_cpu, wall_ratio, cpu_ratio;
  std::string gcid;
  for (int run = 0; run < runs; ++run) {
    double our_wall = 0, our_cpu = 0, tool_wall = 0, tool_cpu_s = 0;
    const auto run_ours = [&]() -> bool {
      const double cpu = cpu_seconds(RUSAGE_SELF);
      const auto start = Clock::now();
      const auto result = lumdra::drives::read_file_gcid(file.string());
      our_wall = seconds_since(start);
      our_cpu = cpu_seconds(RUSAGE_SELF) - cpu;
      if (!result.ok()) {
        std::cerr << result.error() << "\n";
        return false;
      }
      gcid = result->gcid;
      return true;
    };
    const auto run_tool = [&] {
      const double cpu = cpu_seconds(RUSAGE_CHILDREN);
      const auto start = Clock::now();
      run_quiet("sha1sum " + quoted);
      tool_wall = seconds_since(start);
      tool_cpu_s = cpu_seconds(RUSAGE_CHILDREN) - cpu;
    };
    if (run % 2 == 0) {
      if (!run_ours()) return 1;
      run_tool();
    } else {
      run_tool();
      if (!run_ours()) return 1;
    }
    ours.push_back(our_wall);
    ours_cpu.push_back(our_cpu);
    tool.push_back(tool_wall);
    tool_cpu.push_back(tool_cpu_s);
    wall_ratio.push_back(our_wall / tool_wall);
    if (tool_cpu_s > 0) cpu_ratio.push_back(our_cpu / tool_cpu_s);
  }
  if (given.empty()) fs::remove(file);

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("file: %.0f MiB, medians of %d alternating rounds, GCID %s\n", mib, runs, gcid.c_str());
  std::printf("xunlei_file_gcid: %7.2f s wall  %7.2f s CPU  %7.1f MiB/s\n", median(ours), median(ours_cpu),
              mib / median(ours));
  std::printf("sha1sum:          %7.2f s wall  %7.2f s CPU  %7.1f MiB/s\n", median(tool), median(tool_cpu),
              mib / median(tool));
  std::printf("ratio ours / sha1sum, paired by round: wall %.2f, CPU %.2f\n", median(wall_ratio),
              cpu_ratio.empty() ? 0.0 : median(cpu_ratio));
  return 0;
}
