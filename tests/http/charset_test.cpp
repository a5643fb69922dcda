#include "http/charset.hpp"

#include <gtest/gtest.h>

namespace lumdra::http {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(CharsetParameter, ReadsOnlyWellFormedMediaTypes) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
  const Case cases[] = {
      {"text/html; charset=GBK", "GBK"},
      {"text/html;charset=\"utf-16le\"", "utf-16le"},
      {"application/json; Charset=gb2312; q=1", "gb2312"},
      {"text/plain; format=flowed; charset=iso-8859-1;", "iso-8859-1"},
      {"text/plain", std::nullopt},
      {"garbage", std::nullopt},
      {"text/; charset=gbk", std::nullopt},
      {"text/html; charset", std::nullopt},
      {"text/html; charset=\"gbk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
}

TEST(EncodingLabels, FollowTheWebTable) {
  EXPECT_EQ(encoding_for_label(" GBK\t"), "GBK");
  EXPECT_EQ(encoding_for_label("gb2312"), "GBK");
  EXPECT_EQ(encoding_for_label("latin1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("UTF8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("x-sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
}

TEST(DecodeText, UsesTheLabelUnlessABomSaysOtherwise) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  const std::string zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  const Case cases[] = {
      {"\xD6\xD0\xCE\xC4", "gbk", zhongwen},
      {"\xD6\xD0\xCE\xC4", "GB2312", zhongwen},
      {"\x81\x30\x81\x30", "gb18030", "\xC2\x80"},
      {std::string("\x2D\x4E\x87\x65", 4), "utf-16le", zhongwen},
      {std::string("\x4E\x2D\x65\x87", 4), "utf-16be", zhongwen},
      // A BOM wins over the label and is dropped.
      {std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "gbk", zhongwen},
      {std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), "utf-8", zhongwen},
      {"\xEF\xBB\xBF" + zhongwen, "gbk", zhongwen},
      // Unknown labels read as UTF-8.
      {zhongwen, "no-such-charset", zhongwen},
      // Malformed input becomes U+FFFD.
      {"a\xFF" "b", "utf-8", "a" + kFffd + "b"},
      {"\xE4\xB8", "utf-8", kFffd},
      {std::string("\x41\x00\x42", 3), "utf-16le", "A" + kFffd},
      {std::string("\x00\xD8\x41\x00", 4), "utf-16le", kFffd + "A"},  // lone surrogate
      {"\xD6", "gbk", kFffd},
      // Other families of the table.
      {"\x80", "windows-1252", "\xE2\x82\xAC"},
      {"\xE9", "iso-8859-1", "\xC3\xA9"},
      {"\x81\x8D\x8F\x90\x9D", "windows-1252", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {"\xA4\xA2", "euc-jp", "\xE3\x81\x82"},
      {"\x1B\x24\x42\x24\x22\x1B\x28\x42", "iso-2022-jp", "\xE3\x81\x82"},
      {"\xB0\xA1", "euc-kr", "\xEA\xB0\x80"},
      {"\xA4\xA4", "big5", "\xE4\xB8\xAD"},
      {"\xC1", "koi8-r", "\xD0\xB0"},
      {"\xA4", "koi8-u", "\xD1\x94"},
      {"\xA1", "iso-8859-16", "\xC4\x84"},
      {"\xE0", "windows-874", "\xE0\xB9\x80"},
      {"\x80", "x-mac-cyrillic", "\xD0\x90"},
      {"\x80", "ibm866", "\xD0\x90"},
      {"\x80", "x-user-defined", "\xEF\x9E\x80"},
      {"anything", "iso-2022-kr", kFffd},
      {"", "iso-2022-kr", ""},
      {"", "gbk", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label;
}

// Expectations from the WHATWG Encoding Standard's decoders and indexes
// (index big5, index gb18030, index koi8-u, …), where ICU's own tables read
// the bytes differently.
TEST(DecodeText, FollowsTheWhatwgIndexesWhereIcuDiffers) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  const std::string euro = "\xE2\x82\xAC";
  const Case cases[] = {
      // GBK and gb18030: 0x80 is the euro sign; A3A0 and the codes GB18030-2022 moved.
      {"\x80", "gbk", euro},
      {"A\x80" "B", "gb2312", "A" + euro + "B"},
      {"\x80", "gb18030", euro},
      {"\xA3\xA0", "gbk", "\xE3\x80\x80"},          // U+3000
      {"\xA6\xD9\xA6\xF3", "gbk", "\xEF\xB8\x90\xEF\xB8\x99"},  // U+FE10 U+FE19
      {"\xFE\x59\xFE\xA0", "gb18030", "\xE9\xBE\xB4\xE9\xBE\xBB"},  // U+9FB4 U+9FBB
      {"\xFF", "gbk", kFffd},
      // Big5: HKSCS rows from lead 0x87, none in the user-defined rows before it.
      {"\x87\x40", "big5", "\xE4\x8F\xB0"},          // U+43F0
      {"\x87\x45", "big5", "\xF0\xA7\x89\xA7"},     // U+27267
      {"\x87\xA4", "big5", "\xE9\xBE\x97"},          // U+9F97, which ICU lacks
      {"\x88\x40", "big5", "\xE3\x87\x80"},          // U+31C0, private-use in ICU
      {"\xA3\xE1", "big5", euro},
      {"\xC6\xA1", "big5", "\xE2\x91\xA0"},          // U+2460
      {"\xF9\xFE", "big5", "\xEF\xBF\xAD"},          // U+FFED
      {"\xFE\xFE", "big5", "\xE7\xA7\x94"},          // U+79D4
      // The four codes that stand for two code points.
      {"\x88\x62", "big5", "\xC3\x8A\xCC\x84"},     // U+00CA U+0304
      {"\x88\x64", "big5", "\xC3\x8A\xCC\x8C"},     // U+00CA U+030C
      {"\x88\xA3", "big5", "\xC3\xAA\xCC\x84"},     // U+00EA U+0304
      {"\x88\xA5", "big5", "\xC3\xAA\xCC\x8C"},     // U+00EA U+030C
      // Unmapped codes: one U+FFFD, an ASCII trail byte read again.
      {"\x81\x40", "big5", kFffd + "@"},
      {"\x85\xA1" "a", "big5", kFffd + "a"},
      {"\xA4\x20", "big5", kFffd + " "},
      {"\x80\xFF", "big5", kFffd + kFffd},
      {"a\xA4", "big5", "a" + kFffd},
      // Single-byte tables.
      {"\xAE\xBE\xA4", "koi8-u", "\xD1\x9E\xD0\x8E\xD1\x94"},  // U+045E U+040E U+0454
      {"\xAE", "koi8-r", "\xE2\x95\x9D"},           // U+255D stays in KOI8-R
      {"\x1A\x1C\x7F", "ibm866", "\x1A\x1C\x7F"},
      {"\xCA", "windows-1255", "\xD6\xBA"},          // U+05BA
      {"\xAA", "windows-1253", kFffd},
      {"\xDB\xFF", "windows-874", kFffd + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label << " " << ::testing::PrintToString(c.bytes);
  }
}

TEST(DecodeText, Big5HasNoPrivateUseCharacters) {
  // Every two-byte code: the WHATWG decoder gives a character for 18,594
  // of them, none private-use.
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail > 0x7E && trail < 0xA1) continue;
      const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string text = decode_text(bytes, "big5");
      if (text.starts_with(kFffd)) continue;
      ++mapped;
      // U+E000–U+F8FF are EE 80 80 – EF A3 BF; the private planes start with F3.
      const auto b0 = static_cast<unsigned char>(text[0]);
      const auto b1 = static_cast<unsigned char>(text[1]);
      const bool private_use = b0 == 0xEE || (b0 == 0xEF && b1 <= 0xA3) || b0 >= 0xF3;
      EXPECT_FALSE(private_use) << std::hex << lead << trail;
    }
  }
  EXPECT_EQ(mapped, 18594);
}

}  // namespace
}  // namespace lumdra::http
