// Faces for the painters: one TrueType/OpenType face (face 0 of a
// collection) opened by FreeType, which maps its file, and rasterised by it;
// the two font searches and the two process-wide font cells.
//
// Where faces are looked for: the Windows font folder's listed files first
// (C:\Windows\Fonts); on other systems fontconfig's CJK faces follow. The
// environment variable LUMDRA_FONT_DIR names a folder that stands in for the
// Windows folder and switches fontconfig off, so tests pin their font (or
// have none).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumdra::promotion {

// A glyph's coverage bitmap at one scale, placed relative to the pen on the
// baseline: columns left .. left + width - 1, rows -top .. -top + rows - 1.
struct GlyphImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  double advance = 0;  // pixels
  std::vector<std::uint8_t> coverage;  // rows x width, 0..255
};
using GlyphRef = std::shared_ptr<const GlyphImage>;

class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Face 0 of the bytes, or null when they do not parse as a font.
  static std::shared_ptr<const Font> from_bytes(std::string bytes);
  // The file opened and parsed; null when either fails.
  static std::shared_ptr<const Font> from_file(const std::string& path);

  // At scale s the ascent line lies s x ascent_ratio above the baseline and
  // the descent line s - that below it.
  double ascent(double scale) const { return scale * ascent_ratio_; }

  // The glyph of a code point at a scale (U+0000.. mapped through the
  // face's character map; unmapped points give the face's missing glyph).
  // Rendered once per face and kept (up to a bound) for later pictures.
  GlyphRef glyph(char32_t code_point, double scale) const;
  // The pen adjustment between two code points (pixels, 0 without kerning).
  double kerning(char32_t left, char32_t right, double scale) const;

 private:
  Font() = default;
  struct Impl;
  static std::shared_ptr<const Font> open_face(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  double ascent_ratio_ = 0.8;
};

using FontRef = std::shared_ptr<const Font>;

// The font folder override (LUMDRA_FONT_DIR), empty when not set.
std::string font_folder_override();

// The Win7/Win10/Win2000 font: four Windows faces, else the fallback list.
// Looks at the files anew on every call; a file whose identity (the real
// path, size and modification time) is unchanged gives the face parsed
// before, with its rendered glyphs (a few faces are kept per process).
FontRef load_system_font();
// Eleven Windows faces (then fontconfig's CJK faces); prints
// "成功加载字体: {path}" for the one taken, or the warning when none.
FontRef load_fallback_font_list();

// The two cells, each filled by load_fallback_font_list on first use.
FontRef picture_font();
FontRef watermark_font();
// Empties both cells so a test can search again (tests only).
void reset_font_cells_for_tests();

}  // namespace lumdra::promotion
