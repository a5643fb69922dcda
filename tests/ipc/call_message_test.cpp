/*
 * Checks that the two envelope readers, read_call_message on a view and take_call_message on an
 * owned string, agree on command, id, argument text and errors. The readers pass the arguments on
 * as raw text after looking only at their structure, and check_args_text and check_plugin_args
 * refuse bad tokens in that text as a second step.
 */
#include "ipc/call_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumdra::ipc {
namespace {

TEST(CallMessage, both_readers_give_the_envelope_and_the_arguments_text) {
  struct Case {
    std::string text, command, id_json, args_json;
  } cases[] = {
      {R"({"id":7,"cmd":"x","args":{"a":[1,2]}})", "x", "7", R"({"a":[1,2]})"},
      {R"( { "args" : {"p":"\"}"} , "cmd":"c\u0031", "id":"two" } )", "c1", R"("two")", R"({"p":"\"}"})"},
      {R"({"cmd":"x"})", "x", "null", "{}"},
      {R"({"cmd":"x","args":[1]})", "x", "null", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A copy, because take_call_message may change the string it is given; only a refusal promises
    // to leave it as it was.
    std::string owned = c.text;
    for (const Result<CallMessage>& message : {read_call_message(std::string_view(c.text)), take_call_message(owned)}) {
      ASSERT_TRUE(message.ok()) << message.error();
      EXPECT_EQ(message->command, c.command);
      EXPECT_EQ(message->id_json, c.id_json);
      EXPECT_EQ(message->args_json, c.args_json);
    }
  }
}

TEST(CallMessage, a_refused_envelope_leaves_the_taken_text_as_it_was) {
  for (const std::string text : {"not json", R"({"cmd":1,"args":{}})", R"({"args":{"a":1}})"}) {
    std::string owned = text;
    const Result<CallMessage> taken = take_call_message(owned);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), read_call_message(std::string_view(text)).error());
    EXPECT_EQ(owned, text);
  }
}

TEST(CallMessage, a_name_or_id_that_is_no_text_is_an_invalid_request) {
  // Half of a surrogate pair, a byte that never occurs in UTF-8 and a character cut short all fail
  // to name a text. In the fourth row E4 B8 opens a three-byte character that lacks its last byte.
  const std::string cases[] = {
      R"({"cmd":"\ud800","args":{}})",
      R"({"cmd":"a\udc00b"})",
      "{\"cmd\":\"\xff\xfe\"}",
      "{\"cmd\":\"\xe4\xb8\"}",
      R"({"id":"\ud800","cmd":"x"})",
      "{\"id\":\"\xc3\",\"cmd\":\"x\"}",
  };
  for (const std::string& text : cases) {
    std::string owned = text;
    const Result<CallMessage> read = read_call_message(std::string_view(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_TRUE(read.error().starts_with("invalid request: ")) << read.error();
    ASSERT_FALSE(take_call_message(owned).ok()) << text;
    EXPECT_EQ(owned, text);
  }
}

TEST(CallMessage, arguments_pass_by_structure_and_their_check_refuses_bad_tokens) {
  const Result<CallMessage> message = read_call_message(R"({"cmd":"x","args":{"a":tru}})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->args_json, R"({"a":tru})");
  const Result<void> checked = check_args_text(message->args_json);
  ASSERT_FALSE(checked.ok());
  // A bad token in the arguments gives the same text as an envelope that is no JSON at all, so
  // callers see no difference in when it was found.
  EXPECT_EQ(checked.error(), read_call_message("not json").error());
  EXPECT_TRUE(check_args_text(R"({"a":[1,2]})").ok());
  EXPECT_TRUE(check_args_text("[1]").ok());
  // JSON numbers take no leading zero, so 01 is refused although its digits could be read.
  EXPECT_FALSE(check_plugin_args("plugin:p|c", R"({"a":01})").ok());
}

}  // namespace
}  // namespace lumdra::ipc
