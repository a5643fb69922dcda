#include "http/charset.hpp"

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
namespace {

struct LabelRow {
  std::string_view label;
  std::string_view encoding;
};

// The labels of the WHATWG Encoding Standard, sorted by label.
constexpr LabelRow kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const LabelRow& a, const LabelRow& b) { return a.label < b.label; }));

// ICU converter of each WHATWG encoding that ICU decodes.
std::string_view icu_name(std::string_view encoding) {
  if (encoding == "IBM866") return "ibm-866";
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "GBK" || encoding == "gb18030") return "GB18030";  // the GBK decoder is gb18030's
  if (encoding == "Big5") return "Big5-HKSCS";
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
    utf8::append(out, b < 0xA0 ? b : kIso8859_16High[b - 0xA0]);
  }
  return out;
}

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

constexpr char32_t kUnmapped = 0xFFFFFFFF;

bool is_private_use(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// One character of `bytes` through the ICU converter `name`; kUnmapped when
// the bytes are not exactly one mapped character.
class IcuCharReader {
 public:
  explicit IcuCharReader(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open(name, &status));
    if (U_SUCCESS(status)) {
      ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status)) converter_.reset();
  }
  char32_t read(std::string_view bytes) {
    if (!converter_) return kUnmapped;
    ucnv_reset(converter_.get());
    UErrorCode status = U_ZERO_ERROR;
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    const UChar32 c = ucnv_getNextUChar(converter_.get(), &source, end, &status);
    if (U_FAILURE(status) || source != end || c < 0) return kUnmapped;
    return static_cast<char32_t>(c);
  }

 private:
  struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  std::unique_ptr<UConverter, Closer> converter_;
};

// Bytes of single-byte encodings whose WHATWG index differs from ICU's
// table; kUnmapped for a byte the index leaves without a character.
struct BytePatch {
  std::string_view encoding;
  unsigned char byte;
  char32_t code_point;
};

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
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const char32_t c = table[static_cast<unsigned char>(ch)];
    utf8::append(out, c == kUnmapped ? 0xFFFD : c);
  }
  return out;
}

// Big5 as the WHATWG decoder reads it (index big5 is HKSCS-2008 without the
// user-defined rows). ICU's Big5-HKSCS agrees except where it gives a
// private-use character or nothing; these are the codes whose WHATWG
// character ICU lacks. Lead bytes 0x81-0x86 and every other private-use
// answer of ICU are unmapped.
struct Big5Patch {
  std::uint16_t bytes;
  char32_t code_point;
};

constexpr Big5Patch kBig5Patches[] = {
    {0x87A4, 0x9F97}, {0x87AC, 0x9F96}, {0x8840, 0x31C0}, {0x8841, 0x31C1},
    {0x8842, 0x31C2}, {0x8843, 0x31C3}, {0x8844, 0x31C4}, {0x8846, 0x31C5},
    {0x8849, 0x31C6}, {0x884A, 0x31C7}, {0x884D, 0x31C8}, {0x884F, 0x31C9},
    {0x8850, 0x31CA}, {0x8851, 0x31CB}, {0x8852, 0x31CC}, {0x8854, 0x31CD},
    {0x8855, 0x31CE}, {0x88A9, 0x23DA}, {0x88AA, 0x23DB}, {0x8C43, 0x9FA6},
    {0x8C6D, 0x9FA7}, {0x8C74, 0x9FA8}, {0x8CB7, 0x9FA9}, {0x8CB9, 0x9FAA},
    {0x8CBB, 0x9FAB}, {0x8CC0, 0x9FAC}, {0x8CD7, 0x9FAD}, {0x8CD8, 0x9FAE},
    {0x8CDA, 0x9FAF}, {0x8CED, 0x9FB2}, {0x8D48, 0x9FB3}, {0x8E69, 0x7BB8},
    {0x8E6F, 0x7C06}, {0x8E7E, 0x7CCE}, {0x8EAB, 0x7DD2}, {0x8EB4, 0x7E1D},
    {0x8ECD, 0x8005}, {0x8ED0, 0x8028}, {0x8F57, 0x83C1}, {0x8F69, 0x84A8},
    {0x8F6E, 0x840F}, {0x8FCB, 0x89A6}, {0x8FCC, 0x89A9}, {0x8FFE, 0x8D77},
    {0x906D, 0x90FD}, {0x907A, 0x92B9}, {0x90DC, 0x975C}, {0x90F1, 0x97FF},
    {0x91BF, 0x9F16}, {0x9244, 0x8503}, {0x92AF, 0x5159}, {0x92B0, 0x515B},
    {0x92B1, 0x515D}, {0x92B2, 0x515E}, {0x92C8, 0x936E}, {0x92D1, 0x7479},
    {0x9447, 0x6D67}, {0x94CA, 0x799B}, {0x95D9, 0x9097}, {0x9644, 0x975D},
    {0x96ED, 0x701E}, {0x96FC, 0x5B28}, {0x9B76, 0x7201}, {0x9B78, 0x77D7},
    {0x9B7B, 0x7E87}, {0x9BC6, 0x99D6}, {0x9BDE, 0x91D4}, {0x9BEC, 0x60DE},
    {0x9BF6, 0x6FB6}, {0x9C42, 0x8F36}, {0x9C53, 0x4FBB}, {0x9C62, 0x71DF},
    {0x9C68, 0x9104}, {0x9C6B, 0x9DF0}, {0x9C77, 0x83CF}, {0x9CBC, 0x5C10},
    {0x9CBD, 0x79E3}, {0x9CD0, 0x5A67}, {0x9D57, 0x8F0B}, {0x9D5A, 0x7B51},
    {0x9DC4, 0x62D0}, {0x9EA9, 0x6062}, {0x9EEF, 0x75F9}, {0x9EFD, 0x6C4A},
    {0x9F60, 0x9B2E}, {0x9F66, 0x9F17}, {0x9FCB, 0x50ED}, {0x9FD8, 0x5F0C},
    {0xA063, 0x880F}, {0xA077, 0x62CE}, {0xA0D5, 0x7468}, {0xA0DF, 0x7162},
    {0xA0E4, 0x7250}, {0xA3C0, 0x2400}, {0xA3C1, 0x2401}, {0xA3C2, 0x2402},
    {0xA3C3, 0x2403}, {0xA3C4, 0x2404}, {0xA3C5, 0x2405}, {0xA3C6, 0x2406},
    {0xA3C7, 0x2407}, {0xA3C8, 0x2408}, {0xA3C9, 0x2409}, {0xA3CA, 0x240A},
    {0xA3CB, 0x240B}, {0xA3CC, 0x240C}, {0xA3CD, 0x240D}, {0xA3CE, 0x240E},
    {0xA3CF, 0x240F}, {0xA3D0, 0x2410}, {0xA3D1, 0x2411}, {0xA3D2, 0x2412},
    {0xA3D3, 0x2413}, {0xA3D4, 0x2414}, {0xA3D5, 0x2415}, {0xA3D6, 0x2416},
    {0xA3D7, 0x2417}, {0xA3D8, 0x2418}, {0xA3D9, 0x2419}, {0xA3DA, 0x241A},
    {0xA3DB, 0x241B}, {0xA3DC, 0x241C}, {0xA3DD, 0x241D}, {0xA3DE, 0x241E},
    {0xA3DF, 0x241F}, {0xA3E0, 0x2421}, {0xC6CF, 0x5EF4}, {0xC6D3, 0x65E0},
    {0xC6D5, 0x7676}, {0xC6D7, 0x96B6}, {0xC6DE, 0x3003}, {0xC6DF, 0x4EDD},
    {0xC879, 0x31CF}, {0xC8A1, 0x9FB0}, {0xC8A3, 0x9FB1}, {0xFA5F, 0x5029},
    {0xFA66, 0x507D}, {0xFABD, 0x5305}, {0xFAC5, 0x5344}, {0xFAD5, 0x537F},
    {0xFB48, 0x5605}, {0xFBB8, 0x5A77}, {0xFBF3, 0x5E75}, {0xFBF9, 0x5ED0},
    {0xFC4F, 0x5F58}, {0xFC6C, 0x60A4}, {0xFCB9, 0x6490}, {0xFCE2, 0x6674},
    {0xFCF1, 0x675E}, {0xFDB7, 0x6C9C}, {0xFDB8, 0x6E1D}, {0xFDBB, 0x6E2F},
    {0xFDF1, 0x716E}, {0xFE52, 0x732A}, {0xFE6F, 0x745C}, {0xFEAA, 0x74E9},
    {0xFEDD, 0x7809},
};

constexpr std::size_t kBig5Pointers = 126 * 157;

std::size_t big5_pointer(unsigned lead, unsigned trail) {
  return (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62));
}

bool is_big5_trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// Pointer → code point (kUnmapped when none), built once from ICU.
const std::vector<char32_t>& big5_index() {
  static const std::vector<char32_t> index = [] {
    std::vector<char32_t> out(kBig5Pointers, kUnmapped);
    IcuCharReader icu("Big5-HKSCS");
    for (unsigned lead = 0x87; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (!is_big5_trail(trail)) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char32_t c = icu.read(std::string_view(pair, 2));
        if (c != kUnmapped && !is_private_use(c)) out[big5_pointer(lead, trail)] = c;
      }
    }
    for (const Big5Patch& patch : kBig5Patches) {
      out[big5_pointer(patch.bytes >> 8, patch.bytes & 0xFF)] = patch.code_point;
    }
    return out;
  }();
  return index;
}

// The four pointers that stand for two code points.
bool append_big5_pair(std::string& out, std::size_t pointer) {
  char32_t base = 0;
  char32_t mark = 0;
  switch (pointer) {
    case 1133: base = 0x00CA, mark = 0x0304; break;
    case 1135: base = 0x00CA, mark = 0x030C; break;
    case 1164: base = 0x00EA, mark = 0x0304; break;
    case 1166: base = 0x00EA, mark = 0x030C; break;
    default: return false;
  }
  utf8::append(out, base);
  utf8::append(out, mark);
  return true;
}

std::string decode_big5(std::string_view bytes) {
  const std::vector<char32_t>& index = big5_index();
  std::string out;
  out.reserve(bytes.size() * 2);
  unsigned lead = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (lead != 0) {
      const unsigned first = lead;
      lead = 0;
      if (is_big5_trail(b)) {
        const std::size_t pointer = big5_pointer(first, b);
        if (append_big5_pair(out, pointer)) continue;
        if (index[pointer] != kUnmapped) {
          utf8::append(out, index[pointer]);
          continue;
        }
      }
      utf8::append(out, 0xFFFD);
      if (b < 0x80) out += ch;  // an ASCII byte after a bad pair is read on its own
      continue;
    }
    if (b < 0x80) {
      out += ch;
    } else if (b >= 0x81 && b <= 0xFE) {
      lead = b;
    } else {
      utf8::append(out, 0xFFFD);
    }
  }
  if (lead != 0) utf8::append(out, 0xFFFD);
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
    if (units[i] < 0xE5E5 || units[i] > 0xE864) continue;
    for (const auto& [from, to] : kGb18030Patches) {
      if (units[i] == from) units[i] = to;
    }
  }
}

// The byte table of `encoding` when it needs patches, else null. Built once
// from ICU's table with the patches laid over it.
const ByteTable* patched_byte_table(std::string_view encoding) {
  static const auto tables = [] {
    std::vector<std::pair<std::string_view, ByteTable>> out;
    for (const BytePatch& patch : kBytePatches) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.first == patch.encoding; });
      if (it == out.end()) {
        ByteTable table;
        IcuCharReader icu(std::string(icu_name(patch.encoding)).c_str());
        for (unsigned b = 0; b < 256; ++b) {
          const char byte = static_cast<char>(b);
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

std::optional<std::string> decode_with_icu(std::string_view bytes, std::string_view encoding,
                                           const IcuFixes& fixes = {}) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(std::string(encoding).c_str(), &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), &substitute_fffd, &fixes, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::vector<UChar> units(bytes.size() + 16);
  UChar* target = units.data();
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  while (true) {
    status = U_ZERO_ERROR;
    UChar* const target_end = units.data() + units.size();
    ucnv_toUnicode(converter.get(), &target, target_end, &source, source_end, nullptr, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    const auto used = target - units.data();
    units.resize(units.size() * 2);
    target = units.data() + used;
  }
  if (U_FAILURE(status)) return std::nullopt;
  const auto length = static_cast<int32_t>(target - units.data());
  if (fixes.gb18030) patch_gb18030(units.data(), length);

  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), length, 0xFFFD,
                     nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::optional<std::string> charset_parameter(std::string_view content_type) {
  std::string_view s = content_type;
  auto skip_ows = [&] {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  };
  auto take_token = [&] {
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
    if (s.front() == ';') continue;
    const std::string_view name = take_token();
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
      if (token.empty()) return std::nullopt;
      value = token;
    }
    if (ascii::to_lower(name) == "charset" && !charset) charset = std::move(value);
  }
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string key = ascii::to_lower(ascii::trim(label, ascii::is_html_space));
  const auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                                   [](const LabelRow& row, const std::string& k) { return row.label < k; });
  if (it == std::end(kLabels) || it->label != key) return std::nullopt;
  return it->encoding;
}

std::string decode_text(std::string_view bytes, std::string_view label) {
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
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "ISO-8859-16") return decode_iso8859_16(bytes);
  if (bytes.empty()) return {};
  if (encoding == "Big5") return decode_big5(bytes);
  if (const ByteTable* table = patched_byte_table(encoding)) return decode_with_byte_table(bytes, *table);
  IcuFixes fixes;
  fixes.gb18030 = encoding == "GBK" || encoding == "gb18030";
  if (auto text = decode_with_icu(bytes, icu_name(encoding), fixes)) return std::move(*text);
  // Every encoding of the table has a converter; this only guards a trimmed ICU.
  return decode_with_icu(bytes, "UTF-8").value_or(std::string());
}

}  // namespace lumdra::http
