/*
 * Checks how JSON becomes an EdgeConfig, first through the reader alone and then as an optional
 * command argument. A record may be an object with named keys or an array with six places, and
 * both forms must give the same struct. Whatever cannot be read must produce an exact message that
 * names the field and the value found. The argument tests add the outer layer, where an absent or
 * null record means none and a bad one is reported under the argument's and the command's name.
 */
#include "browser/edge_config_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/edge_config_arg.hpp"
#include "ipc/json_scan.hpp"

namespace lumdra::browser {
namespace {

// A successful read becomes "ok", so a record accepted by mistake shows up as a text mismatch
// instead of a failed access to error().
std::string error_of(const Result<EdgeConfig>& r) { return r.ok() ? "ok" : r.error(); }

Result<EdgeConfig> read_text(const std::string& text) { return read_edge_config(Json::parse(text)); }

TEST(EdgeConfigReader, reads_the_object_and_the_array_form) {
  struct Case {
    const char* json;
    EdgeConfig expected;
  };
  // The array form goes by position: executable path, user data folder, profile, port, visibility,
  // type. An absent profile is nullopt and an absent type is edge. Ports 0 and 65535, the two ends
  // of the range, are both accepted, and so is an empty folder. Keys are case-sensitive, so
  // "Browser_Type" is an unknown key and its nonsense value is never looked at.
  const Case cases[] = {
      {R"({"executable_path":"/b/edge","user_data_dir":"/d","profile":"P 1","debug_port":9222,
           "window_visible":true,"browser_type":"chrome"})",
       {"/b/edge", "/d", "P 1", 9222, true, BrowserType::chrome}},
      // Optional keys absent or null; unknown keys ignored; any key order.
      {R"({"window_visible":false,"debug_port":0,"user_data_dir":"","executable_path":"x","extra":[1]})",
       {"x", "", std::nullopt, 0, false, BrowserType::edge}},
      {R"({"executable_path":"x","user_data_dir":"d","profile":null,"debug_port":65535,"window_visible":false,
           "browser_type":"edge","Browser_Type":"nonsense"})",
       {"x", "d", std::nullopt, 65535, false, BrowserType::edge}},
      {R"(["/b/chrome","/d",null,9333,false,"chrome"])", {"/b/chrome", "/d", std::nullopt, 9333, false,
                                                          BrowserType::chrome}},
      {R"(["/b/edge","/d","Default",1,true,"edge"])", {"/b/edge", "/d", "Default", 1, true, BrowserType::edge}},
  };
  for (const auto& c : cases) {
    const auto read = read_text(c.json);
    ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

TEST(EdgeConfigReader, an_unreadable_record_names_the_key_and_value) {
  // Leaves out debug_port, so each row can add its own port; the row that adds nothing gets the
  // missing-field error.
  const std::string base = R"("executable_path":"x","user_data_dir":"d","window_visible":false)";
  // For browser_type, null is not the same as absent: absent means edge, null is an error. The
  // port must fit 16 bits, so 70000 and -1 are invalid values, while "9222" in quotes is a wrong
  // type. The array form has no optional places: five elements fail even though an object may
  // leave out the type. String values appear quoted in the messages.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + base + R"(,"debug_port":9222,"browser_type":"Edge"})",
       "field `browser_type`: unknown variant `Edge`, expected `edge` or `chrome`"},
      {"{" + base + R"(,"debug_port":9222,"browser_type":null})",
       "field `browser_type`: invalid type: null, expected `edge` or `chrome`"},
      {"{" + base + R"(,"debug_port":70000})", "field `debug_port`: invalid value: integer `70000`, expected u16"},
      {"{" + base + R"(,"debug_port":-1})", "field `debug_port`: invalid value: integer `-1`, expected u16"},
      {"{" + base + R"(,"debug_port":"9222"})", "field `debug_port`: invalid type: string \"9222\", expected u16"},
      {"{" + base + "}", "missing field `debug_port`"},
      {"{" + base + R"(,"Debug_Port":9222})", "missing field `debug_port`"},
      {R"({"executable_path":null,"user_data_dir":"d","debug_port":1,"window_visible":false})",
       "field `executable_path`: invalid type: null, expected a string"},
      {R"({"executable_path":"x","user_data_dir":"d","debug_port":1,"window_visible":1})",
       "field `window_visible`: invalid type: integer `1`, expected a boolean"},
      {R"({"executable_path":"x","user_data_dir":"d","profile":7,"debug_port":1,"window_visible":true})",
       "field `profile`: invalid type: integer `7`, expected a string"},
      {R"(["x","d",null,9222,false])", "invalid length 5, expected struct EdgeConfig with 6 elements"},
      {R"(["x","d",null,70000,false,"edge"])", "field `debug_port`: invalid value: integer `70000`, expected u16"},
      {R"(["x","d",null,9222,false,null])", "field `browser_type`: invalid type: null, expected `edge` or `chrome`"},
      {R"("x")", "invalid type: string \"x\", expected struct EdgeConfig"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(error_of(read_text(json)), expected) << json;
}

// The reader as a command parameter `edgeConfig` sees it.
TEST(EdgeConfigArgument, absent_or_null_is_none_and_an_unreadable_record_is_an_argument_error) {
  // scan_object gives nothing when the arguments are not an object, and the reader then gets a
  // null pointer. payload has to stay alive until the read returns, since the reader gets a
  // pointer into it.
  const auto read = [](const std::string& args) {
    const auto payload = ipc::scan_object(args);
    return ipc::args::read<std::optional<EdgeConfig>>(payload ? &*payload : nullptr, false, "some_command",
                                                       "edgeConfig");
  };
  EXPECT_EQ(read(R"({})").value(), std::nullopt);
  EXPECT_EQ(read(R"({"edgeConfig":null})").value(), std::nullopt);
  // The array form is accepted inside a command argument as well.
  EXPECT_EQ(read(R"({"edgeConfig":["x","d",null,9222,true,"chrome"]})").value(),
            (EdgeConfig{"x", "d", std::nullopt, 9222, true, BrowserType::chrome}));
  const auto bad = read(R"({"edgeConfig":{"executable_path":"x","user_data_dir":"d","window_visible":true}})");
  ASSERT_FALSE(bad.ok());
  // The reader's own text comes last, after the argument and command names, so a change to a field
  // message also changes what the page sees here.
  EXPECT_EQ(bad.error(), "invalid args `edgeConfig` for command `some_command`: missing field `debug_port`");
}

}  // namespace
}  // namespace lumdra::browser
