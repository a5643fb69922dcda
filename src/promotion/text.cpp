#include "promotion/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"

namespace lumdra::promotion {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c >> 6) != 2) ok = false;
      cp = cp << 6 | (c & 0x3F);
    }
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8::append(out, c);
  return out;
}

std::size_t char_count(std::string_view text) { return decode_utf8(text).size(); }

std::string first_chars(std::string_view text, std::size_t n) { return std::string(utf8::first_chars(text, n)); }

namespace {

// Pen positions of a laid-out line: glyph k is drawn with its pen at
// pen[k] (before rounding); advance accumulates with kerning.
struct Layout {
  std::vector<GlyphImage> glyphs;
  std::vector<double> pen;
};

Layout lay_out(const Font& font, double scale, const std::u32string& chars) {
  Layout out;
  out.glyphs.reserve(chars.size());
  out.pen.reserve(chars.size());
  double pen = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (k > 0) pen += font.kerning(chars[k - 1], chars[k], scale);
    out.pen.push_back(pen);
    out.glyphs.push_back(font.glyph(chars[k], scale));
    pen += out.glyphs.back().advance;
  }
  return out;
}

int baseline(const Font& font, double scale) { return static_cast<int>(std::lround(font.ascent(scale))); }

// The right and bottom edge of one glyph box drawn at `pen`, or nothing for
// a glyph without pixels.
bool glyph_box(const GlyphImage& g, double pen, int base, int& right, int& bottom) {
  if (g.width <= 0 || g.rows <= 0) return false;
  right = static_cast<int>(std::lround(pen)) + g.left + g.width;
  bottom = base - g.top + g.rows;
  return true;
}

}  // namespace

void draw_text(Image& picture, const Font& font, double scale, int x, int y, Rgba colour, std::string_view text) {
  const Layout layout = lay_out(font, scale, decode_utf8(text));
  const int base = y + baseline(font, scale);
  const int channels = picture.channels;
  const std::uint8_t target[4] = {colour.r, colour.g, colour.b, colour.a};
  for (std::size_t k = 0; k < layout.glyphs.size(); ++k) {
    const GlyphImage& g = layout.glyphs[k];
    const int gx = x + static_cast<int>(std::lround(layout.pen[k])) + g.left;
    const int gy = base - g.top;
    for (int r = 0; r < g.rows; ++r) {
      for (int c = 0; c < g.width; ++c) {
        const int cov = g.coverage[static_cast<std::size_t>(r) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(c)];
        if (cov == 0 || !picture.contains(gx + c, gy + r)) continue;
        const float a = static_cast<float>(cov) / 255.0f;
        auto* p = picture.at(gx + c, gy + r);
        for (int ch = 0; ch < channels; ++ch) {
          const float v = static_cast<float>(p[ch]) * (1.0f - a) + static_cast<float>(target[ch]) * a;
          p[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
      }
    }
  }
}

TextSize measure_text(const Font& font, double scale, std::string_view text) {
  const Layout layout = lay_out(font, scale, decode_utf8(text));
  const int base = baseline(font, scale);
  TextSize size;
  for (std::size_t k = 0; k < layout.glyphs.size(); ++k) {
    int right = 0, bottom = 0;
    if (!glyph_box(layout.glyphs[k], layout.pen[k], base, right, bottom)) continue;
    size.width = std::max(size.width, right);
    size.height = std::max(size.height, bottom);
  }
  return size;
}

void draw_picture_text(Image& canvas, std::string_view text, int x, int y, double scale, Rgb colour) {
  if (const FontRef font = picture_font()) {
    draw_text(canvas, *font, scale, x, y, colour, text);
  } else {
    draw_text_fallback(canvas, text, x, y, colour);
  }
}

void draw_text_fallback(Image& canvas, std::string_view text, int x, int y, Rgb colour) {
  if (text.empty() || y < 0 || y + 10 >= canvas.height) return;
  const auto chars = decode_utf8(text);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const long cx = static_cast<long>(x) + 9 * static_cast<long>(k);
    if (chars[k] == U' ') continue;
    if (cx < 0 || cx + 6 >= canvas.width) continue;
    fill_rect(canvas, static_cast<int>(cx) + 1, y + 1, 5, 8, colour);
  }
}

void draw_layer_text(Image& layer, std::string_view text, int x, int y, Rgba colour, double scale) {
  if (const FontRef font = watermark_font()) {
    draw_text(layer, *font, scale, x, y, colour, text);
    return;
  }
  const auto chars = decode_utf8(text);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const int bx = x + 9 * static_cast<int>(k);
    for (int yy = y; yy < y + 12; ++yy) {
      for (int xx = bx; xx < bx + 8; ++xx) {
        if (!layer.contains(xx, yy)) continue;
        auto* p = layer.at(xx, yy);
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        p[3] = colour.a;
      }
    }
  }
}

void overlay_layer(Image& canvas, const Image& layer, int x, int y) {
  for (int j = 0; j < layer.height; ++j) {
    for (int i = 0; i < layer.width; ++i) {
      const auto* l = layer.at(i, j);
      const int alpha = layer.channels == 4 ? l[3] : 255;
      if (alpha == 0 || !canvas.contains(x + i, y + j)) continue;
      const float a = static_cast<float>(alpha) / 255.0f;
      auto* p = canvas.at(x + i, y + j);
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(p[c]) * (1.0f - a) + static_cast<float>(l[c]) * a;
        p[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kb = 1024, mb = kb * 1024, gb = mb * 1024;
  if (bytes < kb) return std::to_string(bytes) + " B";
  const auto one_decimal = [](double v, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
    return std::string(buf);
  };
  if (bytes < mb) return one_decimal(static_cast<double>(bytes) / kb, "KB");
  if (bytes < gb) return one_decimal(static_cast<double>(bytes) / mb, "MB");
  return one_decimal(static_cast<double>(bytes) / gb, "GB");
}

std::string fit_text_width(const Font& font, int scale, std::string_view text, int max_width) {
  if (max_width <= 0) return std::string(text);
  const auto chars = decode_utf8(text);
  const Layout layout = lay_out(font, scale, chars);
  const int base = baseline(font, scale);
  // rights[i]: the widest right edge among the first i glyphs.
  std::vector<int> rights(chars.size() + 1, 0);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    int right = 0, bottom = 0;
    rights[k + 1] = rights[k];
    if (glyph_box(layout.glyphs[k], layout.pen[k], base, right, bottom)) rights[k + 1] = std::max(rights[k], right);
  }
  if (rights[chars.size()] <= max_width) return std::string(text);
  const GlyphImage ellipsis = font.glyph(U'\u2026', scale);
  for (std::size_t i = chars.size(); i >= 1; --i) {
    const double pen = layout.pen[i - 1] + layout.glyphs[i - 1].advance + font.kerning(chars[i - 1], U'\u2026', scale);
    int right = 0, bottom = 0;
    int width = rights[i];
    if (glyph_box(ellipsis, pen, base, right, bottom)) width = std::max(width, right);
    if (width <= max_width) return encode_utf8(std::u32string_view(chars).substr(0, i)) + "…";
  }
  return "…";
}

}  // namespace lumdra::promotion
