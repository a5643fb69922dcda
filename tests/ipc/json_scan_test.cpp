/*
 * Pins down how a JSON object's text is split into members and how command arguments are then read
 * from them. The scanner hands each member back as raw text with its own depth mark, so one bad
 * argument need not spoil the rest. The read_arg helper chains the scan into the argument reader,
 * while integer_read goes from a parsed tree straight to the codec. Error texts are compared
 * whole, so rewording one in the readers breaks these tests.
 */
#include "ipc/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/command_args.hpp"

namespace lumdra::ipc {
namespace {

// Nesting depth equals the bracket count: nested(2) gives [[1]].
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ScanObject, HandsBackEachMemberAsItsTextAndRefusesWhatIsNotOneObject) {
  const auto object = scan_object(R"( {"a": [1, {"b": "x,}]"}] , "k\u0065y":"v\"", "a" : null} )");
  ASSERT_TRUE(object);
  // Both members named a are kept in the list, so the count is three, not two.
  ASSERT_EQ(object->members.size(), 3u);
  // The brackets inside the string close nothing, and the space before the comma is not part of
  // the value.
  EXPECT_EQ(object->members[0].value, R"([1, {"b": "x,}]"}])");
  EXPECT_EQ(object->members[1].key, "key");
  EXPECT_EQ(object->members[1].value, R"("v\"")");
  EXPECT_EQ(object->find("a")->value, "null");  // the last of a repeated key

  // Nested values are checked as strictly as top-level ones: 01 is refused both as a member and
  // inside an array. Text after the closing brace, a raw control character in a string and a
  // mismatched bracket also refuse the whole object.
  for (const char* bad : {"", "[]", "\"x\"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":tru}", "{\"a\":01}", "{\"a\":1} x",
                          "{\"a\":[1,]}", "{\"a\":[1,01]}", "{\"a\":[1,2,]}", "{\"a\":[1,2,,3]}", "{\"a\":[1,2 3]}", "{\"a\":\"\x01\"}", "{\"a\":\"\\q\"}", "{a:1}", "{\"a\":[1}"}) {
    EXPECT_FALSE(scan_object(bad)) << bad;
  }
  EXPECT_TRUE(scan_object("{}"));
  EXPECT_TRUE(scan_object(R"({"n":-0.5e+3,"t":true,"f":false,"e":[],"o":{}})"));
  const auto numbers = scan_object(R"({"a":[1,0,2.5,30,4e1,0E0,-1, 7 ,8],"b":[0,[1,2],3]})");
  ASSERT_TRUE(numbers);
  // Spaces inside a value survive, as around the 7, because the text is handed back unchanged.
  EXPECT_EQ(numbers->find("a")->value, "[1,0,2.5,30,4e1,0E0,-1, 7 ,8]");
  EXPECT_EQ(numbers->find("b")->value, "[0,[1,2],3]");
}

TEST(ScanObject, SkimsTheNamedMemberByItsStructureAndChecksTheRest) {
  // The skimmed value's tokens are left to its reader; its strings and
  // brackets still decide where it ends.
  const auto skimmed = scan_object(R"({"args":{"a":[1,01,tru],"s":"]}\"{"},"cmd":"x"})", kMaxNesting, "args");
  ASSERT_TRUE(skimmed);
  // The tokens 01 and tru pass here only because args is the skimmed name, and the string holds ],
  // } and an escaped quote that must not end it early.
  EXPECT_EQ(skimmed->find("args")->value, R"({"a":[1,01,tru],"s":"]}\"{"})");
  EXPECT_EQ(skimmed->find("cmd")->value, R"("x")");
  EXPECT_FALSE(skimmed->find("args")->too_deep);
  // The skimmed member may also be a plain scalar.
  EXPECT_TRUE(scan_object(R"({"args":7,"cmd":"x"})", kMaxNesting, "args"));

  // Skimming relaxes token checks only inside brackets: a bare tru as the value of args is still
  // refused, and so is tru in the unskimmed cmd. Unclosed strings and unbalanced brackets fail
  // too.
  for (const char* bad : {R"({"args":{"a":[1,2})", R"({"args":{"s":"x}})", R"({"args":{},"cmd":tru})", R"({"args":tru})",
                          R"({"args":[1]]})"}) {
    EXPECT_FALSE(scan_object(bad, kMaxNesting, "args")) << bad;
  }
}

TEST(ScanObject, SkimFindsEveryQuoteAndBracketWhereverItFallsInALongRun) {
  // Runs of digits and commas of every length before each structural byte.
  for (std::size_t run = 0; run < 40; ++run) {
    std::string digits;
    // A run of 3 gives 7,7, so no structural byte appears in the filler.
    for (std::size_t i = 0; i < run; ++i) digits += i % 2 ? "," : "7";
    // With a run of 1 this is [7"]{7",7{7[7]7}7], which is not valid JSON but has balanced
    // brackets once the string is passed over.
    const std::string value = "[" + digits + "\"]{" + digits + "\"," + digits + "{" + digits + "[" + digits + "]" +
                              digits + "}" + digits + "]";
    const std::string text = "{\"args\":" + value + ",\"cmd\":\"x\"}";
    const auto skimmed = scan_object(text, kMaxNesting, "args");
    ASSERT_TRUE(skimmed) << run;
    EXPECT_EQ(skimmed->find("args")->value, value) << run;
    // Without its last bracket the array is still open when the object's closing brace arrives, so
    // the scan must fail.
    EXPECT_FALSE(scan_object("{\"args\":" + value.substr(0, value.size() - 1) + "}", kMaxNesting, "args")) << run;
  }
}

TEST(ScanObject, MarksOnlyTheMemberThatNestsTooDeeplyWithoutRecursing) {
  // Depth is counted from the member's own value: edge has exactly kMaxNesting arrays inside the
  // outer object and is still accepted. The later members show that scanning goes on past the deep
  // one.
  const std::string text = "{\"deep\":" + nested(50'000) + ",\"edge\":" + nested(kMaxNesting) + ",\"x\":1}";
  const auto object = scan_object(text);
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->find("deep")->too_deep);
  EXPECT_FALSE(object->find("edge")->too_deep);
  EXPECT_FALSE(object->find("x")->too_deep);
  EXPECT_FALSE(valid_json_within(nested(kMaxNesting + 1), kMaxNesting));
  EXPECT_TRUE(valid_json_within(nested(kMaxNesting), kMaxNesting));
}

// Reads `key` of `args` the way the dispatcher does.
template <class T>
Result<T> read_arg(const std::string& args, const char* key = "fileData") {
  const auto object = scan_object(args);
  // A failed scan is passed on as a null pointer. The pointer refers to the local object, so it is
  // good only for the length of this call.
  return args::read<T>(object ? &*object : nullptr, false, "calculate_file_md5", key);
}

TEST(ArgumentReader, RefusesADeepMemberWithTheArgumentErrorBeforeParsingIt) {
  const auto read = read_arg<std::vector<std::uint8_t>>("{\"fileData\":" + nested(50'000) + ",\"more\":2}");
  ASSERT_FALSE(read);
  // A depth error rather than a missing key shows that the scan kept the member and the reader
  // refused it by its mark.
  EXPECT_EQ(read.error(),
            "invalid args `fileData` for command `calculate_file_md5`: JSON nested deeper than 128 levels");
}

TEST(ArgumentReader, ReadsByteArraysStraightFromTheTextWithTheTreeReadersTexts) {
  // Each value is refused for its first unfit element, so [1,2555] names 2555. A float is refused
  // even when it is whole: 1e2 is reported as 100.0.
  struct Case {
    std::string value;
    std::vector<std::uint8_t> bytes;
    std::string error;  // the cause; empty when the bytes are read
  } cases[] = {
      {"[]", {}, ""},
      {"[ 0 , 255,7 ]", {0, 255, 7}, ""},
      {"[0,1,9,10,99,100,199,200,249,250,255]", {0, 1, 9, 10, 99, 100, 199, 200, 249, 250, 255}, ""},
      {"[\n1,\t2\r\n]", {1, 2}, ""},
      {"[1,2555]", {}, "invalid value: integer `2555`, expected u8"},
      {"[1e2]", {}, "invalid type: floating point `100.0`, expected u8"},
      {"[7,null]", {}, "invalid type: null, expected u8"},
      {"[256]", {}, "invalid value: integer `256`, expected u8"},
      {"[1,-1]", {}, "invalid value: integer `-1`, expected u8"},
      {"[1.5]", {}, "invalid type: floating point `1.5`, expected u8"},
      {"[true]", {}, "invalid type: boolean `true`, expected u8"},
      {"[\"1\"]", {}, "invalid type: string \"1\", expected u8"},
      {"[[1]]", {}, "invalid type: sequence, expected u8"},
      {"{}", {}, "invalid type: map, expected a sequence"},
      {"\"abc\"", {}, "invalid type: string \"abc\", expected a sequence"},
  };
  for (const auto& c : cases) {
    // The same value takes two routes, as raw text through the scanner and as a parsed tree
    // through the codec, and both must agree.
    const auto read = read_arg<std::vector<std::uint8_t>>("{\"fileData\":" + c.value + "}");
    // The general reader over a JSON tree gives the same answer.
    const auto tree = args::Codec<std::vector<std::uint8_t>>::read(Json::parse(c.value));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.value << ": " << (read ? "" : read.error());
      EXPECT_EQ(*read, c.bytes) << c.value;
      EXPECT_EQ(*tree, c.bytes) << c.value;
    } else {
      ASSERT_FALSE(read) << c.value;
      // The reader adds the argument and command names in front, while the codec's own error is
      // the bare cause.
      EXPECT_EQ(read.error(), "invalid args `fileData` for command `calculate_file_md5`: " + c.error) << c.value;
      EXPECT_EQ(tree.error(), c.error) << c.value;
    }
  }
}

TEST(ArgumentReader, ArgumentsThatAreNotAnObjectHaveNoMembers) {
  // An array, malformed text and empty input all fail the scan, so each ends as a missing key
  // instead of a syntax error.
  for (const char* args : {"[1]", "not json", ""}) {
    const auto read = read_arg<std::string>(args, "path");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid args `path` for command `calculate_file_md5`: command calculate_file_md5 missing required key path");
  }
}

// `text` read as T, the number given back as text, or the reader's error.
template <class T>
std::string integer_read(const std::string& text) {
  auto n = args::Codec<T>::read(Json::parse(text));
  // std::to_string promotes an int8_t to int, so -128 prints as a number and not as a character.
  return n ? std::to_string(*n) : n.error();
}

TEST(ArgumentReader, IntegersReadWithinTheBoundsOfTheirType) {
  struct Case {
    // A pointer to each instantiation lets one table cover several integer types.
    std::string (*read)(const std::string&);
    std::string text;
    std::string read_as;
  } cases[] = {
      {&integer_read<std::int8_t>, "-128", "-128"},
      {&integer_read<std::int8_t>, "127", "127"},
      {&integer_read<std::int8_t>, "-129", "invalid value: integer `-129`, expected i8"},
      {&integer_read<std::int8_t>, "128", "invalid value: integer `128`, expected i8"},
      {&integer_read<std::int8_t>, "1.0", "invalid type: floating point `1.0`, expected i8"},
      {&integer_read<std::uint16_t>, "65535", "65535"},
      {&integer_read<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
      {&integer_read<std::uint16_t>, "-1", "invalid value: integer `-1`, expected u16"},
      {&integer_read<std::uint16_t>, "null", "invalid type: null, expected u16"},
      {&integer_read<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},
      {&integer_read<std::int64_t>, "9223372036854775807", "9223372036854775807"},
      {&integer_read<std::int64_t>, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {&integer_read<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
      {&integer_read<std::uint64_t>, "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
  };
  // The rows sit on both sides of each limit, such as 127 and 128 for i8. The value
  // 9223372036854775808 fits only an unsigned 64-bit integer, so the i64 reader must refuse it
  // without wrapping it to a negative number.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.read_as) << c.text;
}

}  // namespace
}  // namespace lumdra::ipc
