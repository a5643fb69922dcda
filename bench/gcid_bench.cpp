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

#include "bench_file.hpp"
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
  const auto args = bench::bench_file(argc, argv, "gcid_bench", 5);
  if (!args) return 2;
  const auto& [file, size, runs, generated] = *args;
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
  if (generated) fs::remove(file);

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
