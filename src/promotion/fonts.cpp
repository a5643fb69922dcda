/*
 * Finds font files, opens them with FreeType and hands out glyph bitmaps and kerning. A search
 * builds candidate paths and asks the shelf for each; the shelf returns a face it already holds or
 * parses the file through Font::from_file. Above that, two cells remember the result of one
 * fallback search each, while load_system_font searches on each call. Each Font guards its face
 * and glyph cache with its own mutex; the cells and the shelf have separate ones, taken in the
 * order cell, then shelf.
 */
#include "promotion/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/log_line.hpp"

namespace lumdra::promotion {

namespace {

// Rendered glyphs kept per face (all scales together).
constexpr std::size_t kKeptGlyphs = 4096;
// Parsed faces kept per process, most recently used first.
constexpr std::size_t kKeptFaces = 4;

}  // namespace

// Owns one FreeType library and one face. The mutex covers the size in effect, the cache and the
// face's single glyph slot, which each load overwrites, so glyph and kerning hold it throughout.
struct Font::Impl {
  // The face's file, or the caller's bytes.
  std::string path;
  // FT_New_Memory_Face does not copy the data, so these bytes must stay unchanged until the face
  // is closed.
  std::string bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  mutable std::mutex mutex;
  mutable long size_request = -1;  // 26.6 cell height in effect
  mutable std::map<std::pair<long, char32_t>, GlyphRef> cache;

  ~Impl() {
    // The face goes first, since FT_Done_FreeType also destroys the faces still belonging to the
    // library.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Callers hold the mutex. Heights are compared in 1/64 pixel, so 13.0 and 13.005 both give 832
  // and the second request is skipped.
  void set_scale(double scale) const {
    const long height = std::lround(scale * 64);
    if (height == size_request) return;
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    request.height = std::max(height, 1L);
    FT_Request_Size(face, &request);
    size_request = height;
  }
};

Font::~Font() = default;

FontRef Font::from_bytes(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  if (bytes.empty()) return nullptr;
  impl->bytes = std::move(bytes);
  return open_face(std::move(impl));
}

FontRef Font::from_file(const std::string& path) {
  // FreeType maps the file (reading it where mapping fails): only the pages
  // of the tables and glyphs in use are brought in.
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  return open_face(std::move(impl));
}

// Takes an impl with either path or bytes filled; an empty path selects the bytes. An early return
// drops the impl, whose destructor closes what was opened.
FontRef Font::open_face(std::unique_ptr<Impl> impl) {
  if (FT_Init_FreeType(&impl->library) != 0) return nullptr;
  const FT_Error opened =
      impl->path.empty()
          ? FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->bytes.data()),
                               static_cast<FT_Long>(impl->bytes.size()), 0, &impl->face)
          : FT_New_Face(impl->library, impl->path.c_str(), 0, &impl->face);
  if (opened != 0) {
    impl->face = nullptr;
    return nullptr;
  }
  if (!FT_IS_SCALABLE(impl->face)) return nullptr;
  std::shared_ptr<Font> font(new Font());
  // The descender is normally negative, so the subtraction adds: 1900 and -500 give a span of 2400
  // and a ratio of about 0.79, an ascent of 19 at scale 24. A span of 0 or less keeps the default
  // 0.8.
  const double span = static_cast<double>(impl->face->ascender) - impl->face->descender;
  if (span > 0) font->ascent_ratio_ = impl->face->ascender / span;
  FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE);
  font->impl_ = std::move(impl);
  return font;
}

GlyphRef Font::glyph(char32_t code_point, double scale) const {
  std::lock_guard lock(impl_->mutex);
  const auto key = std::make_pair(std::lround(scale * 64), code_point);
  if (auto it = impl_->cache.find(key); it != impl_->cache.end()) return it->second;
  impl_->set_scale(scale);
  auto rendered = std::make_shared<GlyphImage>();
  GlyphImage& out = *rendered;
  const FT_UInt index = FT_Get_Char_Index(impl_->face, code_point);
  if (FT_Load_Glyph(impl_->face, index, FT_LOAD_DEFAULT) == 0) {
    FT_GlyphSlot slot = impl_->face->glyph;
    out.advance = slot->advance.x / 64.0;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& bm = slot->bitmap;
    // A blank such as a space has no pixels; it keeps its advance with empty coverage. A failed
    // load is cached too, as an empty glyph with advance 0.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
      out.left = slot->bitmap_left;
      out.top = slot->bitmap_top;
      out.width = static_cast<int>(bm.width);
      out.rows = static_cast<int>(bm.rows);
      out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.rows));
      for (int r = 0; r < out.rows; ++r) {
        // FreeType rows may be padded, so the source steps by pitch while the copy is packed to
        // width.
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        std::copy(src, src + out.width, out.coverage.begin() + static_cast<std::ptrdiff_t>(r) * out.width);
      }
    }
  }
  // Glyphs handed out stay valid after a clear: callers hold their own refs.
  if (impl_->cache.size() >= kKeptGlyphs) impl_->cache.clear();
  impl_->cache.emplace(key, rendered);
  return rendered;
}

double Font::kerning(char32_t left, char32_t right, double scale) const {
  std::lock_guard lock(impl_->mutex);
  if (!FT_HAS_KERNING(impl_->face)) return 0;
  impl_->set_scale(scale);
  FT_Vector delta{};
  const FT_UInt a = FT_Get_Char_Index(impl_->face, left), b = FT_Get_Char_Index(impl_->face, right);
  // The scale must be set first, since FT_KERNING_DEFAULT gives distances at the size in effect;
  // -64 becomes -1 pixel.
  if (FT_Get_Kerning(impl_->face, a, b, FT_KERNING_DEFAULT, &delta) != 0) return 0;
  return delta.x / 64.0;
}

std::string font_folder_override() {
  const char* dir = std::getenv("LUMDRA_FONT_DIR");
  return dir ? std::string(dir) : std::string();
}

namespace {

// The path of a file of the Windows font folder, or of the override folder.
std::string font_path(std::string_view file) {
  const std::string folder = font_folder_override();
  if (!folder.empty()) return folder + "/" + std::string(file);
  return "C:\\Windows\\Fonts\\" + std::string(file);
}

// fontconfig's file for each pattern, in order, for systems without the
// Windows folder (looked up once per process; the files are read anew).
std::vector<std::string> lookup_fontconfig_faces() {
  std::vector<std::string> files;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return files;
  for (const char* family : {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "sans-serif:lang=zh-cn"}) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern) continue;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFontMatch gives the nearest face even when the family is not installed, so the list can
    // name one file twice or a face of another family.
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        files.emplace_back(reinterpret_cast<const char*>(file));
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return files;
}

std::vector<std::string> fontconfig_faces() {
  // Tested on each call, ahead of the static, so an override neither runs the fontconfig lookup
  // nor gets its files.
  if (!font_folder_override().empty()) return {};
  static const std::vector<std::string> files = lookup_fontconfig_faces();
  return files;
}

// What tells one font file from another without reading it: where it
// really lies (links resolved), its size and its modification time.
struct FileIdentity {
  std::filesystem::path file;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  std::error_code ec;
  FileIdentity identity;
  identity.file = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(identity.file, ec)) return std::nullopt;
  identity.size = std::filesystem::file_size(identity.file, ec);
  if (ec) return std::nullopt;
  identity.modified = std::filesystem::last_write_time(identity.file, ec);
  if (ec) return std::nullopt;
  return identity;
}

// Faces parsed before, so that repeated pictures share one face and its
// rendered glyphs. A file that changed (or moved away) is read anew.
class FaceShelf {
 public:
  FontRef open(const std::string& path) {
    // Taken before parsing: if the file changes in between, the stored identity no longer matches
    // and the next open parses again.
    const auto identity = identity_of(path);
    if (!identity) return nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto it = faces_.begin(); it != faces_.end(); ++it) {
        if (it->identity == *identity) {
          faces_.splice(faces_.begin(), faces_, it);
          return faces_.front().font;
        }
      }
    }
    // Parsing runs without the lock, so lookups of other fonts are not held up. Two threads that
    // miss together may both parse and shelve the same file.
    FontRef font = Font::from_file(path);
    if (!font) return nullptr;
    std::lock_guard lock(mutex_);
    // A face pushed off the end lives on while a caller holds its FontRef.
    faces_.push_front({*identity, font});
    while (faces_.size() > kKeptFaces) faces_.pop_back();
    return font;
  }

 private:
  struct Entry {
    FileIdentity identity;
    FontRef font;
  };
  std::mutex mutex_;
  std::list<Entry> faces_;
};

FaceShelf& face_shelf() {
  static FaceShelf shelf;
  return shelf;
}

struct FontCell {
  std::mutex mutex;
  // Separate from the pointer so that a failed search, which gives null, is remembered and not
  // repeated.
  bool filled = false;
  FontRef font;

  FontRef get() {
    std::lock_guard lock(mutex);
    if (!filled) {
      font = load_fallback_font_list();
      filled = true;
    }
    return font;
  }
  void reset() {
    std::lock_guard lock(mutex);
    filled = false;
    font = nullptr;
  }
};

FontCell picture_cell;
FontCell watermark_cell;

}  // namespace

FontRef load_system_font() {
  for (const char* file : {"msyh.ttc", "msyh.ttf", "segoeui.ttf", "simhei.ttf"}) {
    if (auto font = face_shelf().open(font_path(file))) return font;
  }
  return load_fallback_font_list();
}

FontRef load_fallback_font_list() {
  std::vector<std::string> paths;
  for (const char* file : {"msyh.ttc", "simsun.ttc", "simhei.ttf", "simkai.ttf", "SIMLI.TTF", "SIMYOU.TTF",
                           "NSimSun.ttf", "arial.ttf", "calibri.ttf", "tahoma.ttf", "verdana.ttf"}) {
    paths.push_back(font_path(file));
  }
  // fontconfig_faces returns a copy, so moving the strings out leaves its static list intact.
  for (auto& file : fontconfig_faces()) paths.push_back(std::move(file));
  for (const auto& path : paths) {
    if (auto font = face_shelf().open(path)) {
      log_line("成功加载字体: " + path);
      return font;
    }
  }
  log_line("警告: 无法加载任何系统字体，将使用备用渲染方案");
  return nullptr;
}

FontRef picture_font() { return picture_cell.get(); }
FontRef watermark_font() { return watermark_cell.get(); }

// FontRefs handed out earlier stay valid. The shelf keeps its faces, so a new search may reuse
// them.
void reset_font_cells_for_tests() {
  picture_cell.reset();
  watermark_cell.reset();
}

}  // namespace lumdra::promotion
