// Promotion picture benchmark: paints a Win10 picture of a 1,000-entry
// listing (--entries N) --runs times (default 20) through the painter
// interface, PNG encoding included, and prints the time per picture (mean,
// median, slowest) and the process's peak memory (VmHWM). The face is the
// one the painter finds (fontconfig here; LUMDRA_FONT_DIR pins a folder).
// --out PATH also writes the last picture.
//
// Not a test: it prints figures and fails only when painting fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "promotion/painter.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string status_field(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) {
      const auto start = line.find_first_not_of(" \t", std::strlen(field));
      return start == std::string::npos ? line : line.substr(start);
    }
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int entries = 1000;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--entries") entries = std::max(0, std::atoi(argv[i + 1]));
    if (arg == "--out") out = argv[i + 1];
  }
  using namespace lumdra::promotion;
  PictureRequest request;
  request.title = "基准测试 · 一千个条目的分享";
  for (int i = 0; i < entries; ++i) {
    const bool dir = i % 10 == 0;
    request.files.push_back({(dir ? "文件夹 " : "视频文件 第") + std::to_string(i) + (dir ? "" : " 集.mp4"),
                             dir ? 0 : 1'000'000ULL * static_cast<unsigned>(i + 1), dir, std::to_string(i)});
  }
  request.watermark = {true, "@Lumdra"};

  std::printf("rss before: %s\n", status_field("VmRSS:").c_str());
  std::vector<double> millis;
  std::string png;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto painted = render_picture_png(PictureStyle::win10, request);
    const auto end = Clock::now();
    if (!painted) {
      std::fprintf(stderr, "painting failed: %s\n", painted.error().c_str());
      return 1;
    }
    png = std::move(painted).value();
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (!out.empty()) std::ofstream(out, std::ios::binary) << png;
  std::vector<double> sorted = millis;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double m : millis) sum += m;
  std::printf("win10 picture of %d entries, %d runs, PNG %zu bytes\n", entries, runs, png.size());
  std::printf("first %.1f ms, mean %.1f ms, median %.1f ms, slowest %.1f ms per picture\n", millis.front(),
              sum / runs, sorted[sorted.size() / 2], sorted.back());
  std::printf("peak memory (VmHWM): %s\n", status_field("VmHWM:").c_str());
  return 0;
}
