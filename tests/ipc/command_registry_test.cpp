/*
 * Exercises the command registry with a small table of its own: finding names, reading typed
 * arguments, running sync and async bodies, and answering each call once. Most cases go through
 * `call`, which dispatches an Invocation on the shared registry and waits for its responder to
 * deliver an ok flag and JSON text; argument errors, body failures and panics come back the same
 * way as rejections. The cases on very long texts and on lists of texts call args::read directly
 * to look at the value as it was read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/command_registry.hpp"
#include "ipc/command_table.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "ipc/json_scan.hpp"
#include "ipc/text_prefix.hpp"

namespace lumdra::ipc {
namespace {

// On success `json` is the body's result; on a rejection it is the error text as a JSON string,
// quotes included.
struct Answer {
  bool ok = false;
  std::string json;
};

// Bodies of a small table that mirrors the shapes of the real one.
bool exists_body(const std::string& path) { return path == "/there"; }

// Atomic because slice_body also serves an async command, so several workers may raise the counter
// at once.
std::atomic<int> slice_calls{0};
Result<std::string> slice_body(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  ++slice_calls;
  return path + ":" + std::to_string(offset) + ":" + std::to_string(length);
}

Result<std::string> failing_body(const std::string&) { return fail("读取文件失败: No such file or directory (os error 2)"); }

Result<void> nothing_body() { return {}; }

std::string thread_name_body() { return current_thread_name(); }

std::string panicking_body(const std::string& message) { panic(message); }

std::optional<std::string> optional_body(const std::optional<std::string>& value) { return value; }

// Gives back what it received, so the answer shows exactly which bytes were read.
std::vector<std::uint8_t> bytes_body(const std::vector<std::uint8_t>& bytes) { return bytes; }

std::string tagged_bytes_body(const std::string& tag, const std::vector<std::uint8_t>& bytes, std::uint32_t n) {
  return tag + ":" + std::to_string(bytes.size()) + ":" + std::to_string(n);
}

std::string whole_text_body(const std::string& text) { return text; }
// The limit of 4 counts characters, not bytes.
std::string text_prefix_body(const TextPrefix<4>& text) { return text.text; }

// Each row ties a body to a command name and to the argument keys, which stand in the order of the
// body's parameters. That order also decides which bad argument is reported first. Names must keep
// to the length range that the registry's constructor enforces.
constexpr CommandRow kRows[] = {
    sync_command<&exists_body>("file_exists", "path"),
    sync_command<&slice_body>("file_slice_md5", "filePath,offset,length"),
    sync_command<&failing_body>("read_text_file", "path"),
    sync_command<&nothing_body>("get_app_directory", ""),
    async_command<&thread_name_body>("get_app_data_dir", ""),
    async_command<&slice_body>("download_range_to_file", "filePath,offset,length"),
    sync_command<&panicking_body>("panicking_command", "message"),
    sync_command<&optional_body>("optional_command", "value"),
    sync_command<&bytes_body>("calculate_file_md5", "fileData"),
    sync_command<&tagged_bytes_body>("upload_baidu_chunk", "tag,chunkData,n"),
    sync_command<&whole_text_body>("whole_text_command", "text"),
    sync_command<&text_prefix_body>("text_prefix_command", "text"),
};

const CommandRegistry& registry() {
  // Built at the first call and shared from then on. The language runs this initialisation once
  // even when several threads arrive together, as they may in the case with 32 concurrent calls.
  static const CommandRegistry r(kRows);
  return r;
}

// Dispatches one call and waits for its single answer.
std::optional<Answer> call(const std::string& name, std::string args = "{}", bool bytes = false) {
  // Shared with the responder's callback, which may run on a worker thread, so promise and counter
  // live as long as the last of the two sides that uses them.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  Invocation inv;
  inv.command = name;
  inv.args_json = std::move(args);
  inv.bytes_payload = bytes;
  inv.responder = Responder([promise, count](bool ok, std::string json) {
    // Setting a promise twice would throw, so only the first answer is stored. A further one just
    // raises the counter, and the check at the end reports it.
    if (count->fetch_add(1) == 0) promise->set_value({ok, std::move(json)});
  });
  // False means that the name is unknown. Bad arguments still count as handled, and their refusal
  // arrives through the responder.
  if (!registry().dispatch(inv)) {
    EXPECT_FALSE(inv.responder.answered()) << "an unknown name must leave the call unanswered";
    inv.responder = Responder();  // drop without the safety-net rejection
    return std::nullopt;
  }
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer answer = future.get();
  EXPECT_EQ(count->load(), 1) << "answered more than once";
  return answer;
}

TEST(CommandMatching, MatchesOnlyTheExactName) {
  // Matching neither folds case nor trims: a capital letter, a trailing blank, camel case or a
  // missing last letter makes a name unknown. The remaining rows vary the length, down to the
  // empty name.
  struct Case {
    std::string name;
    bool known;
  } cases[] = {
      {"file_exists", true},
      {"File_exists", false},
      {"file_exists ", false},
      {"fileExists", false},
      {"file_exist", false},
      {"short", false},
      {std::string(31, 'a'), false},
      {std::string(34, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry().find(c.name) != nullptr, c.known) << c.name;
    // Lookup and dispatch must agree on which names exist.
    EXPECT_EQ(call(c.name, R"({"path":"/there"})").has_value(), c.known) << c.name;
  }
}

TEST(CommandMatching, RejectsNamesOutOfTheLengthRangeInTheTable) {
  // Four characters are too few. The constructor already refuses the table, so such a row cannot
  // wait unnoticed until someone calls it.
  constexpr CommandRow bad[] = {sync_command<&nothing_body>("tiny", "")};
  EXPECT_THROW(CommandRegistry{bad}, Panic);
}

TEST(CommandArguments, ReadsTypedValuesAndIgnoresUnreadMembers) {
  auto a = call("file_slice_md5", R"({"filePath":"/f","offset":4,"length":8,"extra":[1,2]})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->json, R"("/f:4:8")");

  auto b = call("file_exists", R"({"path":"/there"})");
  EXPECT_EQ(b->json, "true");
}

TEST(CommandArguments, ReportsTheFirstBadArgumentWithTheExactText) {
  // Arguments are read in the order of the row's keys and reading stops at the first failure: the
  // first case lacks `offset` and has a text for `length`, yet only `offset` is named. A payload
  // that is a list counts as having no keys at all. Text that is not JSON gives the general
  // refusal, which names no argument.
  struct Case {
    const char* args;
    bool bytes;
    const char* rejection;
  } cases[] = {
      {R"({"filePath":"/f","length":"not read"})", false,
       R"("invalid args `offset` for command `file_slice_md5`: command file_slice_md5 missing required key offset")"},
      {R"({"filePath":"/f","offset":"4","length":8})", false,
       R"("invalid args `offset` for command `file_slice_md5`: invalid type: string \"4\", expected u64")"},
      {R"({"filePath":"/f","offset":-1,"length":8})", false,
       R"("invalid args `offset` for command `file_slice_md5`: invalid value: integer `-1`, expected u64")"},
      {R"({"filePath":7})", false,
       R"("invalid args `filePath` for command `file_slice_md5`: invalid type: integer `7`, expected a string")"},
      {R"([1,2,3])", false,
       R"("invalid args `filePath` for command `file_slice_md5`: command file_slice_md5 missing required key filePath")"},
      {"", true,
       R"("invalid args `filePath` for command `file_slice_md5`: command file_slice_md5 expected a value for key filePath but the IPC call used a bytes payload")"},
      // Text that is not JSON, which the envelope passed by its structure.
      {R"({"filePath":"/f","offset":01,"length":8})", false,
       R"("invalid request: expected a JSON object {\"cmd\", \"args\"}")"},
  };
  // Other cases call slice_body too, so the count is compared with its value here and not with
  // zero.
  const int before = slice_calls;
  for (const auto& c : cases) {
    auto a = call("file_slice_md5", c.args, c.bytes);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok) << c.args;
    EXPECT_EQ(a->json, c.rejection) << c.args;
  }
  EXPECT_EQ(slice_calls, before) << "the body must not run after an argument error";
}

TEST(CommandArguments, ByteListsAreRangeChecked) {
  EXPECT_EQ(call("calculate_file_md5", R"({"fileData":[0,97,255]})")->json, "[0,97,255]");
  EXPECT_EQ(call("calculate_file_md5", R"({"fileData":[1,256]})")->json,
            R"("invalid args `fileData` for command `calculate_file_md5`: invalid value: integer `256`, expected u8")");
}

TEST(CommandArguments, ByteListsReadEveryShapeWithTheSameAnswers) {
  // One level deeper than the 128 that the refusal names.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::string not_json = R"("invalid request: expected a JSON object {\"cmd\", \"args\"}")";
  struct Case {
    std::string command;
    std::string args;
    bool ok;
    std::string json;
  } cases[] = {
      {"calculate_file_md5", R"({"fileData":[]})", true, "[]"},
      {"calculate_file_md5", R"({"fileData":[ ]})", true, "[]"},
      {"calculate_file_md5", R"({"fileData":[7]})", true, "[7]"},
      {"calculate_file_md5", R"({"fileData":[0,255,10,99,100]})", true, "[0,255,10,99,100]"},
      {"calculate_file_md5", "{ \"fileData\" : [ 0 ,\t1\n, 255 ] }", true, "[0,1,255]"},
      {"calculate_file_md5", R"({"fileData":[1],"fileData":[2,3]})", true, "[2,3]"},
      {"calculate_file_md5", R"({"file\u0044ata":[4]})", true, "[4]"},
      {"calculate_file_md5", R"({"fileData":[1,-1]})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid value: integer `-1`, expected u8")"},
      {"calculate_file_md5", R"({"fileData":[1.5]})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: floating point `1.5`, expected u8")"},
      {"calculate_file_md5", R"({"fileData":[1e2]})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: floating point `100.0`, expected u8")"},
      {"calculate_file_md5", R"({"fileData":[1,"2"]})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: string \"2\", expected u8")"},
      {"calculate_file_md5", R"({"fileData":[[1]]})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: sequence, expected u8")"},
      {"calculate_file_md5", R"({"fileData":[1000]})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid value: integer `1000`, expected u8")"},
      {"calculate_file_md5", R"({"fileData":"AAEC"})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: string \"AAEC\", expected a sequence")"},
      {"calculate_file_md5", R"({"fileData":null})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: null, expected a sequence")"},
      {"calculate_file_md5", R"({"fileData":{}})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: invalid type: map, expected a sequence")"},
      {"calculate_file_md5", R"({})", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: command calculate_file_md5 missing required key fileData")"},
      {"calculate_file_md5", R"({"fileData":)" + deep + "}", false,
       R"("invalid args `fileData` for command `calculate_file_md5`: JSON nested deeper than 128 levels")"},
      // Not JSON inside the list, after it, or in a repeated member.
      {"calculate_file_md5", R"({"fileData":[01]})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[1,]})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[,1]})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[1 2]})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[1,tru]})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[1],"other":tru})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[1,x],"fileData":[2]})", false, not_json},
      {"calculate_file_md5", R"({"fileData":[1]]})", false, not_json},
      // The list between other arguments: the first bad one is reported.
      {"upload_baidu_chunk", R"({"tag":"t","chunkData":[1,2,3],"n":9})", true, R"("t:3:9")"},
      {"upload_baidu_chunk", R"({"tag":7,"chunkData":[1,-2],"n":9})", false,
       R"("invalid args `tag` for command `upload_baidu_chunk`: invalid type: integer `7`, expected a string")"},
      {"upload_baidu_chunk", R"({"tag":"t","chunkData":[1,-2],"n":"x"})", false,
       R"("invalid args `chunkData` for command `upload_baidu_chunk`: invalid value: integer `-2`, expected u8")"},
      {"upload_baidu_chunk", R"({"tag":"t","chunkData":[1,2],"n":"x"})", false,
       R"("invalid args `n` for command `upload_baidu_chunk`: invalid type: string \"x\", expected u32")"},
      {"upload_baidu_chunk", R"({"tag":"t","chunkData":[1,02],"n":9})", false, not_json},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ok, c.ok) << c.args;
    EXPECT_EQ(a->json, c.json) << c.args;
  }
}

TEST(CommandArguments, LongByteListsGiveTheAnswersOfShortOnes) {
  // Lists long enough to be read in whole blocks, with one odd element put
  // at, before and after the places where blocks meet.
  const std::string not_json = R"("invalid request: expected a JSON object {\"cmd\", \"args\"}")";
  const std::string prefix = "invalid args `fileData` for command `calculate_file_md5`: ";
  // `value` is what the odd element reads as, and `error` is the complete answer when it is
  // refused. The empty element and "1," leave an empty place in the list wherever they stand, so
  // both are broken JSON at every position.
  const struct {
    std::string element;
    std::optional<int> value;  // none: refused with `error`
    std::string error;
  } forms[] = {
      {"7", 7, ""},
      {" 7 ", 7, ""},
      {"\n0\t", 0, ""},
      {"255", 255, ""},
      {"-1", std::nullopt, "\"" + prefix + "invalid value: integer `-1`, expected u8\""},
      {"1.5", std::nullopt, "\"" + prefix + "invalid type: floating point `1.5`, expected u8\""},
      {"256", std::nullopt, "\"" + prefix + "invalid value: integer `256`, expected u8\""},
      {"1000", std::nullopt, "\"" + prefix + "invalid value: integer `1000`, expected u8\""},
      {R"("2")", std::nullopt, "\"" + prefix + R"(invalid type: string \"2\", expected u8")"},
      {"[1]", std::nullopt, "\"" + prefix + "invalid type: sequence, expected u8\""},
      {"999", std::nullopt, "\"" + prefix + "invalid value: integer `999`, expected u8\""},
      {"2555", std::nullopt, "\"" + prefix + "invalid value: integer `2555`, expected u8\""},
      {"01", std::nullopt, not_json},
      {"00", std::nullopt, not_json},
      {"", std::nullopt, not_json},
      {"1,", std::nullopt, not_json},
      {"1 2", std::nullopt, not_json},
  };
  constexpr int kElements = 300;
  for (const auto& form : forms) {
    // Covers both ends and, without a gap, the positions from 14 to 25. Elements are one to three
    // digits wide, so the odd one also starts at changing byte offsets.
    for (const int at : {0, 1, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32, 45, 60, 150, kElements - 2, kElements - 1}) {
      std::string list = "[";
      std::string echo = "[";
      for (int i = 0; i < kElements; ++i) {
        const std::string sep = i ? "," : "";
        // Neighbouring values differ by 37 modulo 256; as 37 is odd, a value returns only after
        // 256 elements. With `at` 0 the list starts 0, 37, 74, and element 7 is 259 % 256 = 3.
        // Adding `at` shifts the pattern between rounds.
        const int value = (i * 37 + at) % 256;
        list += sep + (i == at ? form.element : std::to_string(value));
        // The echo has no blanks, so " 7 " is expected back as 7. The 0 for a refused form is only
        // a filler, since the echo is not compared then.
        echo += sep + std::to_string(i == at ? form.value.value_or(0) : value);
      }
      list += "]";
      echo += "]";
      const auto answer = call("calculate_file_md5", R"({"fileData":)" + list + "}");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->ok, form.value.has_value()) << form.element << " at " << at;
      EXPECT_EQ(answer->json, form.value ? echo : form.error) << form.element << " at " << at;
    }
  }
}

// A text cut while it is read answers as the whole text cut afterwards:
// the same characters, and the same refusals.
TEST(CommandArguments, ATextPrefixReadsAsTheWholeTextCut) {
  const std::string values[] = {
      R"("")", R"("abc")", R"("abcdefgh")", R"("标题很长的名字")", R"("😀😀😀😀😀")", R"("a\nb\"c\\d\/e")",
      R"("\u6807\u9898\u540d\u5b57\u957f")", R"("\ud83d\ude00x\ud83d\ude00yz")", R"("ab\u0000cd")",
      R"("\b\f\n\r\t")", R"("abcd\ud800")", R"("abcd\udc00")", R"("\ud800\u0041abcd")",
      R"("\ud800\udbff")", "\"abcd\xff\"", "\"ab\xe4\xb8\"", "\"abcd\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"abcde\x01\"", "\"abc\x7f\"", "7", "null", "[\"abcdef\"]", "{}", "true",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    auto whole = call("whole_text_command", R"({"text":)" + value + "}");
    auto prefix = call("text_prefix_command", R"({"text":)" + value + "}");
    ASSERT_TRUE(whole && prefix);
    EXPECT_EQ(prefix->ok, whole->ok);
    if (!whole->ok) {
      std::string expected = whole->json;
      // Refusals name the command, so the name is swapped before the texts are compared. 18 is the
      // length of the old name, and the new one does not contain it, so the search ends.
      for (std::size_t at; (at = expected.find("whole_text_command")) != std::string::npos;) {
        expected.replace(at, 18, "text_prefix_command");
      }
      EXPECT_EQ(prefix->json, expected);
      continue;
    }
    // Both answers are decoded first, so that the cut is made on characters and not on their JSON
    // escapes.
    const std::string text = Json::parse(whole->json).get<std::string>();
    EXPECT_EQ(Json::parse(prefix->json).get<std::string>(), std::string(utf8::first_chars(text, 4)));
  }
}

TEST(CommandArguments, ATenMebicharacterTextKeepsOnlyItsPrefix) {
  std::string title;
  // 10 * 1024 * 1024 characters of three bytes each.
  for (std::size_t i = 0; i < 10485760; ++i) title += "\xE6\xA0\x87";  // 标
  const std::string args = R"({"title":")" + title + R"(","n":1})";
  // clear alone would keep the buffer. Asking for it back as well leaves `args` as the one large
  // copy while the text is read.
  title.clear();
  title.shrink_to_fit();
  const auto scanned = scan_object(args);
  ASSERT_TRUE(scanned);
  // The local string `args` does not get in the way of the namespace: a name in front of :: is
  // looked up among namespaces and types, not variables.
  auto kept = args::read<TextPrefix<2048>>(&*scanned, false, "generate_theme_preview", "title");
  ASSERT_TRUE(kept) << kept.error();
  // 2048 characters of three bytes make 6144 bytes, so the capacity bound below is 24576.
  std::string expected;
  for (std::size_t i = 0; i < 2048; ++i) expected += "\xE6\xA0\x87";
  EXPECT_EQ(kept->text, expected);
  // What the reader kept is the prefix, not the 30 MiB it read.
  EXPECT_LE(kept->text.capacity(), 4 * expected.size());
}

// A list of texts cut while read answers as the whole list cut afterwards,
// and refuses what the list reader refuses with its texts.
TEST(CommandArguments, AListOfTextPrefixesReadsAsTheWholeListCut) {
  // Commas, brackets and braces inside the texts must not split or end the list, and neither must
  // an escaped quote. The other rows have a wrong element, a wrong outer type or a broken text.
  const std::string values[] = {
      "[]", "[ ]", R"(["abcdefgh"])", R"([ "ab" , "标题很长的名字", "a\"b\\c,d]e" ])", R"(["[x,y]","{a}"])",
      R"(["a",])", R"(["a",1])", R"([1])", R"([["a"]])", R"("abc")", "null", "[\"ab\xff\"]", R"(["ab\ud800"])",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string args = R"({"files":)" + value + "}";
    const auto scanned = scan_object(args);
    // An optional can be filled in either branch below without a Result having to exist
    // beforehand.
    std::optional<Result<std::vector<std::string>>> whole;
    std::optional<Result<std::vector<TextPrefix<4>>>> cut;
    if (scanned) {
      whole.emplace(args::read<std::vector<std::string>>(&*scanned, false, "c", "files"));
      cut.emplace(args::read<std::vector<TextPrefix<4>>>(&*scanned, false, "c", "files"));
    } else {
      // When the scan finds no object, both readers get a null pointer and must still agree on the
      // refusal.
      whole.emplace(args::read<std::vector<std::string>>(nullptr, false, "c", "files"));
      cut.emplace(args::read<std::vector<TextPrefix<4>>>(nullptr, false, "c", "files"));
    }
    // Must hold before the rest, which decides by `whole` alone whether to read the value or the
    // error of both.
    ASSERT_EQ(cut->ok(), whole->ok());
    if (!whole->ok()) {
      EXPECT_EQ(cut->error(), whole->error());
      continue;
    }
    // An ASSERT, because the loop indexes both lists by the size of the whole one.
    ASSERT_EQ(cut->value().size(), whole->value().size());
    for (std::size_t i = 0; i < whole->value().size(); ++i) {
      EXPECT_EQ(cut->value()[i].text, std::string(utf8::first_chars(whole->value()[i], 4)));
    }
  }
}

// Both forms give the body an empty optional, which it hands back and which is written as null.
TEST(CommandArguments, OptionalTakesAbsentAndNullAsEmpty) {
  EXPECT_EQ(call("optional_command", "{}")->json, "null");
  EXPECT_EQ(call("optional_command", R"({"value":null})")->json, "null");
  EXPECT_EQ(call("optional_command", R"({"value":"x"})")->json, R"("x")");
}

TEST(CommandArguments, CommandWithoutArgumentsAcceptsAnyPayload) {
  // Only the first element names std::pair; the others take their type from it. The last one
  // stands for a call with a bytes payload, which is refused only where an argument has to be
  // read.
  for (const auto& [args, bytes] : {std::pair{"{}", false}, {"[]", false}, {"7", false}, {"", true}}) {
    auto a = call("get_app_directory", args, bytes);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->json, "null");
  }
  // The payload is ignored by the body but must still be JSON, so the bad token is refused even
  // though no argument would be read.
  auto malformed = call("get_app_directory", "{\"a\":tru}");
  ASSERT_TRUE(malformed);
  EXPECT_FALSE(malformed->ok);
}

TEST(CommandBodies, FailureRejectsWithExactlyTheBodyText) {
  auto a = call("read_text_file", R"({"path":"/missing"})");
  EXPECT_FALSE(a->ok);
  // The raw string has the delimiter x because the text ends in a parenthesis followed by a quote,
  // which would close a plain one.
  EXPECT_EQ(a->json, R"x("读取文件失败: No such file or directory (os error 2)")x");
}

TEST(CommandBodies, AsyncCommandsRunOnWorkersAndRejectArgumentErrorsLater) {
  auto a = call("get_app_data_dir");
  ASSERT_TRUE(a);
  // The name belongs to the thread that ran the body, so this shows that it ran on a worker and
  // not on the caller's thread.
  EXPECT_EQ(a->json, R"("lumdra-worker")");

  auto b = call("download_range_to_file", R"({"filePath":"/f"})");
  ASSERT_TRUE(b) << "an async name is handled even when its arguments are bad";
  EXPECT_EQ(b->json,
            R"("invalid args `offset` for command `download_range_to_file`: command download_range_to_file missing required key offset")");
}

TEST(CommandBodies, APanicInsideABodyStillAnswersTheCall) {
  std::vector<std::string> reported;
  // The hook refers to the local `reported`, so it must be taken out before the case returns.
  // `call` has its answer by the time the next line clears it. A panic without a message would be
  // recorded as "?".
  set_panic_hook([&](const PanicInfo& info) { reported.push_back(info.message.value_or("?")); });
  auto a = call("panicking_command", R"({"message":"boom"})");
  set_panic_hook({});
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, R"("boom")");
  EXPECT_EQ(reported, std::vector<std::string>{"boom"});
}

TEST(CommandBodies, ManyConcurrentAsyncCallsEachGetTheirOwnAnswer) {
  std::vector<std::future<std::optional<Answer>>> futures;
  for (int i = 0; i < 32; ++i) {
    // Takes `i` by value, since the loop changes it while earlier threads may still be starting.
    // It travels as the offset, so an answer given to the wrong call would show: call 5 must get
    // "/f:5:1".
    futures.push_back(std::async(std::launch::async, [i] {
      return call("download_range_to_file",
                  R"({"filePath":"/f","offset":)" + std::to_string(i) + R"(,"length":1})");
    }));
  }
  for (int i = 0; i < 32; ++i) {
    auto a = futures[i].get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->json, "\"/f:" + std::to_string(i) + ":1\"");
  }
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<Answer> seen;
  {
    // The first answer counts, and the late rejection is dropped without a trace. The block ends
    // the responder's life here, so an extra answer from its destructor would show up in `seen`
    // too.
    Responder r([&](bool ok, std::string json) { seen.push_back({ok, json}); });
    r.resolve("1");
    r.reject_text("late");
  }
  {
    // Goes out of scope without an answer, so the destructor rejects the call and no caller is
    // left waiting.
    Responder r([&](bool ok, std::string json) { seen.push_back({ok, json}); });
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_EQ(seen[0].json, "1");
  EXPECT_FALSE(seen[1].ok);
  EXPECT_EQ(seen[1].json, R"("command ended without an answer")");
}

}  // namespace
}  // namespace lumdra::ipc
