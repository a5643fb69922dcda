#include "promotion/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"

namespace lumdra::promotion {

std::pair<char32_t, std::size_t> decode_one(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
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
  if (!ok) return {U'\uFFFD', 1};
  return {cp, static_cast<std::size_t>(len)};
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t cp, std::size_t) {
    out.push_back(cp);
    return true;
  });
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8::append(out, c);
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for_each_char(text, [&](char32_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::string first_chars(std::string_view text, std::size_t n) { return std::string(utf8::first_chars(text, n)); }

namespace {

int baseline(const Font& font, double scale) { return static_cast<int>(std::lround(font.ascent(scale))); }

// The right and bottom edge of one glyph box drawn at `pen`, or nothing for
// a glyph without pixels.
bool glyph_box(const GlyphImage& g, double pen, int base, int& right, int& bottom) {
  if (g.width <= 0 || g.rows <= 0) return false;
  right = static_cast<int>(std::lround(pen)) + g.left + g.width;
  bottom = base - g.top + g.rows;
  return true;
}

// Lays the text out on one line, glyph by glyph: visit(glyph, pen, code
// point, byte offset) with the pen before rounding (advance plus kerning);
// stops when visit returns false. Nothing is kept per glyph, so a long text
// costs no memory and stops as early as its caller does.
template <class F>
void lay_out(const Font& font, double scale, std::string_view text, F visit) {
  double pen = 0;
  char32_t previous = 0;
  bool first = true;
  for_each_char(text, [&](char32_t cp, std::size_t offset) {
    if (!first) pen += font.kerning(previous, cp, scale);
    first = false;
    previous = cp;
    const GlyphRef g = font.glyph(cp, scale);
    if (!visit(*g, pen, cp, offset)) return false;
    pen += g->advance;
    return true;
  });
}

// A pen this far past an edge leaves every later glyph past it too (glyph
// boxes start at most a scale left of their pen).
double past_edge_margin(double scale) { return 2 * scale + 2; }

}  // namespace

void draw_text(Image& picture, const Font& font, double scale, int x, int y, Rgba colour, std::string_view text) {
  const int base = y + baseline(font, scale);
  const int channels = picture.channels;
  const std::uint8_t target[4] = {colour.r, colour.g, colour.b, colour.a};
  const double edge = static_cast<double>(picture.width) - x + past_edge_margin(scale);
  // Glyphs without advance (marks) never move the pen: at most a few per
  // pixel column can be seen.
  const std::size_t most_glyphs = 4 * (static_cast<std::size_t>(picture.width) + 1);
  std::size_t drawn = 0;
  lay_out(font, scale, text, [&](const GlyphImage& g, double pen, char32_t, std::size_t) {
    if (pen > edge || ++drawn > most_glyphs) return false;
    const int gx = x + static_cast<int>(std::lround(pen)) + g.left;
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
    return true;
  });
}

TextSize measure_text(const Font& font, double scale, std::string_view text) {
  const int base = baseline(font, scale);
  TextSize size;
  lay_out(font, scale, text, [&](const GlyphImage& g, double pen, char32_t, std::size_t) {
    int right = 0, bottom = 0;
    if (glyph_box(g, pen, base, right, bottom)) {
      size.width = std::max(size.width, right);
      size.height = std::max(size.height, bottom);
    }
    return true;
  });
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
  long cx = x;
  for_each_char(text, [&](char32_t c, std::size_t) {
    if (cx >= canvas.width) return false;
    if (c != U' ' && cx >= 0 && cx + 6 < canvas.width) fill_rect(canvas, static_cast<int>(cx) + 1, y + 1, 5, 8, colour);
    cx += 9;
    return true;
  });
}

void draw_layer_text(Image& layer, std::string_view text, int x, int y, Rgba colour, double scale) {
  if (const FontRef font = watermark_font()) {
    draw_text(layer, *font, scale, x, y, colour, text);
    return;
  }
  long bx = x;
  for_each_char(text, [&](char32_t, std::size_t) {
    if (bx >= layer.width) return false;
    for (int yy = y; yy < y + 12; ++yy) {
      for (long xx = bx; xx < bx + 8; ++xx) {
        if (!layer.contains(static_cast<int>(xx), yy)) continue;
        auto* p = layer.at(static_cast<int>(xx), yy);
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        p[3] = colour.a;
      }
    }
    bx += 9;
    return true;
  });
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

namespace {

// Whether any glyph of the text has pixels (the measured width of a text
// without such glyphs is 0).
bool has_visible_glyph(const Font& font, double scale, std::string_view text) {
  bool visible = false;
  for_each_char(text, [&](char32_t cp, std::size_t) {
    const GlyphRef g = font.glyph(cp, scale);
    visible = g->width > 0 && g->rows > 0;
    return !visible;
  });
  return visible;
}

}  // namespace

std::string fit_text_width(const Font& font, int scale, std::string_view text, int max_width) {
  if (max_width <= 0) return std::string(text);
  const int base = baseline(font, scale);
  // Only the glyphs up to the first one past the width are laid out: no
  // longer prefix can fit. prefix[i]: the first i glyphs' end byte, widest
  // right edge, and where "…" would go after them.
  struct Prefix {
    std::size_t end = 0;
    int right = 0;
    double ellipsis_pen = 0;
  };
  std::vector<Prefix> prefixes{{}};
  bool over = false;
  std::size_t rest = text.size();
  const double stop = max_width + past_edge_margin(scale);
  lay_out(font, scale, text, [&](const GlyphImage& g, double pen, char32_t cp, std::size_t offset) {
    if (pen > stop) {
      rest = offset;
      return false;
    }
    int right = 0, bottom = 0;
    const int widest = glyph_box(g, pen, base, right, bottom) ? std::max(prefixes.back().right, right)
                                                              : prefixes.back().right;
    if (widest > max_width) {
      over = true;
      return false;
    }
    prefixes.push_back({offset + decode_one(text, offset).second, widest, pen + g.advance + font.kerning(cp, U'\u2026', scale)});
    return true;
  });
  // Stopped with the pen past the width: the text fits only when what is
  // left has no pixels.
  if (!over && (rest == text.size() || !has_visible_glyph(font, scale, text.substr(rest)))) {
    return std::string(text);
  }
  const GlyphRef ellipsis = font.glyph(U'\u2026', scale);
  for (std::size_t i = prefixes.size() - 1; i >= 1; --i) {
    int right = 0, bottom = 0;
    int width = prefixes[i].right;
    if (glyph_box(*ellipsis, prefixes[i].ellipsis_pen, base, right, bottom)) width = std::max(width, right);
    if (width <= max_width) return std::string(text.substr(0, prefixes[i].end)) + "…";
  }
  return "…";
}


namespace {

// The width of n fallback marks: the last block ends 9(n - 1) + 6 pixels
// after the start.
long fallback_width(std::size_t n) { return n == 0 ? 0 : 9 * static_cast<long>(n) - 3; }

}  // namespace

int picture_text_width(std::string_view text, int scale) {
  if (const FontRef font = picture_font()) return measure_text(*font, scale, text).width;
  return static_cast<int>(fallback_width(char_count(text)));
}

std::string fit_picture_text(std::string_view text, int scale, int max_width, std::string_view tail) {
  const FontRef font = picture_font();
  if (!font) {
    const std::size_t tail_chars = char_count(tail);
    // Whole marks that fit, then whether the text and tail need more.
    const long fitting = std::max(0L, (static_cast<long>(max_width) + 3) / 9);
    const std::string head = first_chars(text, static_cast<std::size_t>(fitting) + 1);
    const std::size_t head_chars = char_count(head);
    if (head.size() == text.size() && fallback_width(head_chars + tail_chars) <= max_width) {
      return std::string(text) + std::string(tail);
    }
    const long keep = std::max(0L, fitting - 1 - static_cast<long>(tail_chars));
    return first_chars(text, static_cast<std::size_t>(keep)) + "…" + std::string(tail);
  }
  const std::string cut = fit_text_width(*font, scale, text, max_width);
  const bool whole = cut.size() == text.size() && cut == text;
  if (whole && tail.empty()) return cut;
  if (whole && measure_text(*font, scale, cut + std::string(tail)).width <= max_width) return cut + std::string(tail);
  // No longer prefix than the one that fit alone can fit before "…" and the
  // tail; shorter ones are tried from there.
  std::u32string kept = decode_utf8(whole ? std::string_view(cut) : std::string_view(cut).substr(0, cut.size() - 3));
  for (;;) {
    std::string candidate = encode_utf8(kept) + "…" + std::string(tail);
    if (kept.empty() || measure_text(*font, scale, candidate).width <= max_width) return candidate;
    kept.pop_back();
  }
}

}  // namespace lumdra::promotion
