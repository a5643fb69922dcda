// Fonts pinned for the painter suites, pixel probes and the folder where
// every style's picture is written for a person to look at.
#pragma once

#include <string>
#include <vector>

#include "promotion/canvas.hpp"
#include "promotion/records.hpp"

namespace lumdra::promotion::testing {

// Points the font search at a folder for the object's life and empties the
// font cells on the way in and out: an empty folder (no font: the block
// marks) or one whose "msyh.ttc" is the Noto Sans CJK face setup installs.
class FontFolder {
 public:
  enum class Kind { none, pinned };
  explicit FontFolder(Kind kind);
  ~FontFolder();
  FontFolder(const FontFolder&) = delete;
  FontFolder& operator=(const FontFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The pinned face's file (Noto Sans CJK, else WenQuanYi Micro Hei).
std::string pinned_font_file();

// A scratch folder under the build folder, emptied first.
std::string scratch_folder(const std::string& name);
// build/promotion-pictures/, where the suites leave every style's picture.
std::string picture_folder();

struct Probe {
  int x;
  int y;
  Rgb colour;
};
// Each probe that fails, as "(x, y): 0xRRGGBB, expected 0xRRGGBB".
std::vector<std::string> failed_probes(const Image& picture, const std::vector<Probe>& probes);

PromotionFileItem file(const std::string& name, std::uint64_t size = 1024);
PromotionFileItem folder(const std::string& name);
std::vector<PromotionFileItem> files_named(const std::string& stem, int count);

}  // namespace lumdra::promotion::testing
