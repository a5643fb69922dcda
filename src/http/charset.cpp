/*
 * Turns bytes in a web encoding into UTF-8 text and reads the charset parameter of a Content-Type
 * value. decode_text is the entry: it resolves the label, lets a byte order mark override it, and
 * then picks one of several routes. Some encodings are mapped directly, some single-byte ones go
 * through a table made from ICU's with corrections laid over it, and the rest pass through an ICU
 * converter to UTF-16 and from there to UTF-8. Malformed input becomes U+FFFD instead of failing
 * the call. The corrected tables are the only state shared between calls; they are built on first
 * use and not changed afterwards.
 */
#include "http/charset.hpp"
#include "http/charset_icu.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace lumdra::http {

// The stop callback replaces ICU's default, which would put in a substitute character; here a bad
// sequence must show as an error. If either step fails the converter is dropped, and read then
// answers kUnmapped to everything.
IcuCharReader::IcuCharReader(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  converter_.reset(ucnv_open(name, &status));
  if (U_SUCCESS(status)) {
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  if (U_FAILURE(status)) converter_.reset();
}

// Succeeds only when `bytes` is exactly one character: empty input, a cut-off sequence or a second
// character after the first gives kUnmapped. The reset keeps a failed read from affecting the
// next. The converter holds state, so one reader must not serve two threads at once.
char32_t IcuCharReader::read(std::string_view bytes) {
  if (!converter_) return kUnmapped;
  ucnv_reset(converter_.get());
  UErrorCode status = U_ZERO_ERROR;
  const char* source = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  const UChar32 c = ucnv_getNextUChar(converter_.get(), &source, end, &status);
  if (U_FAILURE(status) || source != end || c < 0) return kUnmapped;
  return static_cast<char32_t>(c);
}

void IcuCharReader::Closer::operator()(UConverter* c) const { ucnv_close(c); }

namespace {

// ICU converter of each WHATWG encoding that ICU decodes.
std::string_view icu_name(std::string_view encoding) {
  // The result is either a literal or the argument itself, so it may live no longer than the text
  // `encoding` points to. Names are compared exactly, in WHATWG spelling.
  if (encoding == "IBM866") return "ibm-866";
  // The two differ in the direction the text is laid out, not in what the bytes mean.
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "GBK" || encoding == "gb18030") return "GB18030";  // the GBK decoder is gb18030's
  if (encoding == "Big5") return "Big5-HKSCS";
  // On the web these two labels stand for the larger Windows code pages, so ICU's converters of
  // the same name would miss characters.
  if (encoding == "Shift_JIS") return "windows-31j";
  if (encoding == "EUC-KR") return "windows-949";
  return encoding;
}

// How a converter's input is read where ICU and the WHATWG tables part.
struct IcuFixes {
  bool gb18030 = false;  // a lone 0x80 is the euro sign
};

// Writes U+FFFD for every unassigned or malformed input sequence.
void substitute_fffd(const void* context, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
                     UConverterCallbackReason reason, UErrorCode* error) {
  // The later reasons are reset, close and clone notices with no input behind them; writing there
  // would add stray characters. For the others the error is cleared, which tells ICU to carry on
  // after the bad bytes.
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const auto* fixes = static_cast<const IcuFixes*>(context);
  const bool euro = fixes && fixes->gb18030 && length == 1 && static_cast<unsigned char>(bytes[0]) == 0x80;
  const UChar replacement = euro ? 0x20AC : 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// ISO-8859-16 (no ICU converter): bytes below 0xA0 are their own code points.
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

std::string decode_iso8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // The table starts at 0xA0, so 0xA4 reads entry 4, the euro sign U+20AC.
    utf8::append(out, b < 0xA0 ? b : kIso8859_16High[b - 0xA0]);
  }
  return out;
}

// ASCII stays as it is and the upper half moves to private-use characters: 0x80 becomes U+F780 and
// 0xFF becomes U+F7FF. The low eight bits still hold the byte.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    utf8::append(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  }
  return out;
}

// ---- Where ICU's converters differ from the WHATWG indexes ---------------

// Bytes of single-byte encodings whose WHATWG index differs from ICU's
// table; kUnmapped for a byte the index leaves without a character.
struct BytePatch {
  std::string_view encoding;
  unsigned char byte;
  char32_t code_point;
};

// One row here is enough to send its encoding through the table route. That route reads every byte
// by itself, so only single-byte encodings belong here, spelled as encoding_for_label returns
// them.
constexpr BytePatch kBytePatches[] = {
    // ICU's IBM table swaps three control codes.
    {"IBM866", 0x1A, 0x001A}, {"IBM866", 0x1C, 0x001C}, {"IBM866", 0x7F, 0x007F},
    // KOI8-U as the web reads it carries the Belarusian short u.
    {"KOI8-U", 0xAE, 0x045E}, {"KOI8-U", 0xBE, 0x040E},
    {"windows-1253", 0xAA, kUnmapped},
    {"windows-1255", 0xCA, 0x05BA},
    // ICU fills the holes of windows-874 with private-use characters.
    {"windows-874", 0xDB, kUnmapped}, {"windows-874", 0xDC, kUnmapped}, {"windows-874", 0xDD, kUnmapped},
    {"windows-874", 0xDE, kUnmapped}, {"windows-874", 0xFC, kUnmapped}, {"windows-874", 0xFD, kUnmapped},
    {"windows-874", 0xFE, kUnmapped}, {"windows-874", 0xFF, kUnmapped},
};

using ByteTable = std::array<char32_t, 256>;

std::string decode_with_byte_table(std::string_view bytes, const ByteTable& table) {
  std::string out;
  // Room for two UTF-8 bytes per input byte; the string still grows when characters need three.
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const char32_t c = table[static_cast<unsigned char>(ch)];
    utf8::append(out, c == kUnmapped ? 0xFFFD : c);
  }
  return out;
}

// GBK and gb18030 codes that WHATWG's index gb18030 maps to standard
// characters where ICU's GB18030 gives private-use ones (A3A0, and the 18
// codes GB18030-2022 moved). Whichever edition ICU follows, these
// private-use characters come only from those codes or from four-byte codes
// that WHATWG reads as the same standard characters, so they are replaced in
// the decoded text.
constexpr std::pair<char16_t, char16_t> kGb18030Patches[] = {
    {0xE5E5, 0x3000},  // A3A0
    {0xE78D, 0xFE10}, {0xE78E, 0xFE12}, {0xE78F, 0xFE11}, {0xE790, 0xFE13}, {0xE791, 0xFE14},
    {0xE792, 0xFE15}, {0xE793, 0xFE16}, {0xE794, 0xFE17}, {0xE795, 0xFE18}, {0xE796, 0xFE19},  // A6D9-A6F3
    {0xE81E, 0x9FB4}, {0xE826, 0x9FB5}, {0xE82B, 0x9FB6}, {0xE82C, 0x9FB7}, {0xE832, 0x9FB8},
    {0xE843, 0x9FB9}, {0xE854, 0x9FBA}, {0xE864, 0x9FBB},  // FE59-FEA0
};

void patch_gb18030(UChar* units, std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) {
    // These bounds are the lowest and highest source characters of the patch list and must be
    // widened with it. No replacement lies inside them, so a replaced unit is not replaced again,
    // and the length stays the same.
    if (units[i] < 0xE5E5 || units[i] > 0xE864) continue;
    for (const auto& [from, to] : kGb18030Patches) {
      if (units[i] == from) units[i] = to;
    }
  }
}

// The byte table of `encoding` when it needs patches, else null. Built once
// from ICU's table with the patches laid over it.
const ByteTable* patched_byte_table(std::string_view encoding) {
  // A function-local static is initialised once even when threads race for it. The vector does not
  // change after that, so the returned pointers stay valid.
  static const auto tables = [] {
    std::vector<std::pair<std::string_view, ByteTable>> out;
    for (const BytePatch& patch : kBytePatches) {
      // The first patch of an encoding builds its table; later ones find it and only change their
      // byte.
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.first == patch.encoding; });
      if (it == out.end()) {
        ByteTable table;
        IcuCharReader icu(std::string(icu_name(patch.encoding)).c_str());
        for (unsigned b = 0; b < 256; ++b) {
          const char byte = static_cast<char>(b);
          // A byte ICU cannot read on its own is stored as kUnmapped, which decoding turns into
          // U+FFFD.
          table[b] = icu.read(std::string_view(&byte, 1));
        }
        out.emplace_back(patch.encoding, table);
        it = std::prev(out.end());
      }
      it->second[patch.byte] = patch.code_point;
    }
    return out;
  }();
  for (const auto& [name, table] : tables) {
    if (name == encoding) return &table;
  }
  return nullptr;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Empty when ICU has no such converter or fails outright. Malformed input is no failure, because
// the callback replaces it.
std::optional<std::string> decode_with_icu(std::string_view bytes, std::string_view encoding,
                                           const IcuFixes& fixes = {}) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(std::string(encoding).c_str(), &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;
  // ICU keeps the bare pointer to `fixes`, so it must live as long as the converter; a default
  // argument does, since it lasts until the caller's full expression ends.
  ucnv_setToUCallBack(converter.get(), &substitute_fffd, &fixes, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::vector<UChar> units(bytes.size() + 16);
  UChar* target = units.data();
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  while (true) {
    // ICU returns at once when handed a failed status, so the overflow of the last round must be
    // cleared.
    status = U_ZERO_ERROR;
    UChar* const target_end = units.data() + units.size();
    // The whole input is present, so flush is true and a sequence cut off at the end is reported
    // instead of held back. On overflow `source` and `target` have already moved on, and the next
    // round continues from there.
    ucnv_toUnicode(converter.get(), &target, target_end, &source, source_end, nullptr, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    // Resizing may move the buffer, so the position is saved as a count and turned back into a
    // pointer afterwards.
    const auto used = target - units.data();
    units.resize(units.size() * 2);
    target = units.data() + used;
  }
  if (U_FAILURE(status)) return std::nullopt;
  const auto length = static_cast<int32_t>(target - units.data());
  if (fixes.gb18030) patch_gb18030(units.data(), length);

  // Three bytes per UTF-16 unit is the worst case: U+20AC is one unit and three bytes, while a
  // surrogate pair is two units and four bytes.
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), length, 0xFFFD,
                     nullptr, &status);
  // A text that fills the buffer exactly leaves no room for a terminator; ICU reports that as a
  // warning, which does not count as failure.
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

// Reads type/subtype and then the parameters one by one. A syntax error anywhere gives no charset,
// even if one was read before it: "text/html; charset=gbk x" yields nothing.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  std::string_view s = content_type;
  auto skip_ows = [&] {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  };
  auto take_token = [&] {
    // May return an empty token without moving on; each caller treats that as a syntax error.
    std::size_t n = 0;
    while (n < s.size() && ascii::is_tchar(s[n])) ++n;
    const std::string_view token = s.substr(0, n);
    s.remove_prefix(n);
    return token;
  };
  skip_ows();
  if (take_token().empty() || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  if (take_token().empty()) return std::nullopt;

  std::optional<std::string> charset;
  while (true) {
    skip_ows();
    if (s.empty()) return charset;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    skip_ows();
    if (s.empty()) return charset;
    // Allows empty parameters, as in ";;". The semicolon stays in place for the next round to
    // consume.
    if (s.front() == ';') continue;
    const std::string_view name = take_token();
    // No blank may stand before the equals sign: "charset =gbk" is refused.
    if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    std::string value;
    if (!s.empty() && s.front() == '"') {
      s.remove_prefix(1);
      bool closed = false;
      while (!s.empty()) {
        const char c = s.front();
        s.remove_prefix(1);
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (c == '\\' && !s.empty()) {
          value += s.front();
          s.remove_prefix(1);
          continue;
        }
        value += c;
      }
      if (!closed) return std::nullopt;
    } else {
      const std::string_view token = take_token();
      // An unquoted value must not be empty, whereas charset="" passes and gives an empty string.
      if (token.empty()) return std::nullopt;
      value = token;
    }
    // The first charset wins: "charset=gbk; charset=utf-8" gives gbk. The value keeps its own
    // letter case.
    if (ascii::to_lower(name) == "charset" && !charset) charset = std::move(value);
  }
}

std::string decode_text(std::string_view bytes, std::string_view label) {
  // An unknown label falls back to UTF-8. The marks tested next win over any label, and their
  // bytes are removed so that they do not appear in the text.
  std::string_view encoding = encoding_for_label(label).value_or("UTF-8");
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  }
  // This encoding is never decoded: input of any length gives a single U+FFFD, and empty input
  // gives empty text.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "ISO-8859-16") return decode_iso8859_16(bytes);
  if (bytes.empty()) return {};
  if (encoding == "Big5") return decode_big5(bytes);
  // Must come before the ICU route, which would also accept these encodings but without the
  // corrections.
  if (const ByteTable* table = patched_byte_table(encoding)) return decode_with_byte_table(bytes, *table);
  IcuFixes fixes;
  // GBK shares the gb18030 converter, so it needs the same corrections.
  fixes.gb18030 = encoding == "GBK" || encoding == "gb18030";
  if (auto text = decode_with_icu(bytes, icu_name(encoding), fixes)) return std::move(*text);
  // Every encoding of the table has a converter; this only guards a trimmed ICU.
  return decode_with_icu(bytes, "UTF-8").value_or(std::string());
}

}  // namespace lumdra::http
