/*
 * Gives the promotion tests a known font state, scratch folders, picture checks and sample file
 * records. A FontFolder builds a scratch folder, links the pinned face into it if asked, points
 * LUMDRA_FONT_DIR there and resets the font cells; its destructor undoes this. The environment
 * variable and the cells are shared by the whole process, so the lifetimes of two such objects
 * must not overlap: the first to end unsets the variable for both.
 */
#include "promotion/support/promotion_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "promotion/fonts.hpp"

namespace lumdra::promotion::testing {

namespace fs = std::filesystem;

std::string pinned_font_file() {
  for (const char* path : {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                           "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"}) {
    if (fs::exists(path)) return path;
  }
  return {};
}

std::string scratch_folder(const std::string& name) {
  const fs::path dir = fs::path(LUMDRA_BUILD_DIR) / "test-scratch" / "promotion" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir.string();
}

// Unlike a scratch folder this one is not emptied, so pictures from other suites stay.
std::string picture_folder() {
  const fs::path dir = fs::path(LUMDRA_BUILD_DIR) / "promotion-pictures";
  fs::create_directories(dir);
  return dir.string();
}

FontFolder::FontFolder(Kind kind) {
  static int counter = 0;
  // The process id keeps test processes running side by side apart, and the counter does so for
  // objects within one process.
  path_ = scratch_folder("fonts-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  if (kind == Kind::pinned) fs::create_symlink(pinned_font_file(), fs::path(path_) / "msyh.ttc");
  ::setenv("LUMDRA_FONT_DIR", path_.c_str(), 1);
  // Reset only after the variable is set, so that the next lookup searches the new folder.
  reset_font_cells_for_tests();
}

FontFolder::~FontFolder() {
  ::unsetenv("LUMDRA_FONT_DIR");
  reset_font_cells_for_tests();
  std::error_code ec;
  // remove_all deletes the link, not the installed font behind it, and the error code keeps a
  // failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::vector<std::string> failed_probes(const Image& picture, const std::vector<Probe>& probes) {
  std::vector<std::string> out;
  for (const auto& p : probes) {
    char line[96];
    // Checked before the pixel is read, so a probe outside the picture is reported rather than
    // read out of bounds.
    if (!picture.contains(p.x, p.y)) {
      std::snprintf(line, sizeof line, "(%d, %d): off the %dx%d picture", p.x, p.y, picture.width, picture.height);
      out.emplace_back(line);
      continue;
    }
    const Rgb got = picture.pixel(p.x, p.y);
    if (got != p.colour) {
      std::snprintf(line, sizeof line, "(%d, %d): 0x%06X, expected 0x%06X", p.x, p.y, got, p.colour);
      out.emplace_back(line);
    }
  }
  return out;
}

PromotionFileItem file(const std::string& name, std::uint64_t size) { return {name, size, false, "f-" + name}; }
PromotionFileItem folder(const std::string& name) { return {name, 0, true, "d-" + name}; }

std::vector<PromotionFileItem> files_named(const std::string& stem, int count) {
  std::vector<PromotionFileItem> out;
  // Sizes grow by 1 KiB from file to file, so rows can be told apart: the third is 3072 bytes.
  for (int i = 0; i < count; ++i) out.push_back(file(stem + std::to_string(i) + ".txt", 1024u * (i + 1)));
  return out;
}

}  // namespace lumdra::promotion::testing
