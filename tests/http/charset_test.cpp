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

}  // namespace
}  // namespace lumdra::http
