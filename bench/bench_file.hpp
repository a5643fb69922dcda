// What the native benchmarks share: the load, and for the file-hashing ones
// their options and the file they hash, generated when none is given.
//   NAME [--size BYTES] [--runs N] [--file PATH]
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// The 1-, 5- and 15-minute load of /proc/loadavg.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

inline void write_random_file(const fs::path& path, std::uint64_t size) {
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

struct BenchFile {
  fs::path path;
  std::uint64_t size = 0;  // the file's own size
  int runs = 0;
  bool generated = false;  // written here: remove it at the end
};

// Reads the options; writes a random file of --size bytes (default 2 GiB)
// into the temp folder when --file names none. Prints the usage and answers
// nullopt on an unknown option.
inline std::optional<BenchFile> bench_file(int argc, char** argv, const std::string& name, int default_runs) {
  std::uint64_t size = std::uint64_t{2} << 30;
  BenchFile out;
  out.runs = default_runs;
  std::string given;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size") size = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--runs") out.runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--file") given = argv[i + 1];
    else {
      std::cerr << "usage: " << name << " [--size BYTES] [--runs N] [--file PATH]\n";
      return std::nullopt;
    }
  }
  out.generated = given.empty();
  std::string stem = name.substr(0, name.find('_'));
  out.path = out.generated ? fs::temp_directory_path() / ("lumdra-" + stem + "-bench-" + std::to_string(::getpid()))
                           : fs::path(given);
  if (out.generated) {
    std::cout << "writing " << size << " bytes to " << out.path << "\n";
    write_random_file(out.path, size);
  }
  out.size = fs::file_size(out.path);
  return out;
}

}  // namespace bench
