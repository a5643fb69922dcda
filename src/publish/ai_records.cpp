/*
 * Writes the JSON request bodies for the chat services and turns their reply bodies into typed
 * records. A reply is read in two passes: parse_tree collects the parser's events into a Node
 * tree, then read_record walks that tree against a table of Member rows whose readers write into
 * the output record. Tables nest, as the reader of a record-valued member calls a function that
 * builds its own table one level down. The first failure passes up through the levels unchanged,
 * and the two public readers then return it in place of their local, partly filled record.
 */
#include "publish/ai_records.hpp"

#include <functional>
#include <limits>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra::publish {

namespace {

// A parsed reply that keeps every member as written, a repeated key
// included, so the reader can refuse duplicates.
struct Node {
  // Tells which one of the value fields below is in use; the others keep their defaults.
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  // The parser reports a number without a minus sign as unsigned and one with it as integer, so 5
  // lands in unsigned_integer and -5 here.
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// Replies nest a handful of levels; the bound keeps the tree's recursion shallow.
constexpr std::size_t kMaxDepth = 128;

// Receives the parser's events in text order and hangs each value on the innermost open container.
// A handler that returns false makes sax_parse stop and return false.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  Node root;
  std::string error;

  bool null() override { return add(Node{}); }
  bool boolean(bool value) override {
    Node n;
    n.kind = Node::Kind::boolean;
    n.boolean = value;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t value) override {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = value;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) override {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_integer = value;
    return add(std::move(n));
  }
  bool number_float(number_float_t value, const string_t&) override {
    Node n;
    n.kind = Node::Kind::floating;
    n.floating = value;
    return add(std::move(n));
  }
  bool string(string_t& value) override {
    Node n;
    n.kind = Node::Kind::string;
    n.text = std::move(value);
    return add(std::move(n));
  }
  // JSON text has no binary values, so this only completes the interface.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  // Adds the member with a null placeholder, which the value event that follows overwrites through
  // place(). The innermost container is an object here, since the parser reports keys only inside
  // one.
  bool key(string_t& value) override {
    stack_.back()->members.emplace_back(std::move(value), Node{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // Stores a value at the parser's current position and returns its final address, which open()
  // needs for the stack. The first value of the text becomes root; later ones go to the end of the
  // innermost array or into the slot of the key read last.
  Node* place(Node n) {
    if (!started_) {
      started_ = true;
      root = std::move(n);
      return &root;
    }
    Node* top = stack_.back();
    if (top->kind == Node::Kind::array) {
      top->items.push_back(std::move(n));
      return &top->items.back();
    }
    top->members.back().second = std::move(n);
    return &top->members.back().second;
  }
  bool add(Node n) {
    place(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    // Tested before the push, so 128 containers may be open at once: at the 129th nested bracket
    // the size is already 128 and the parse stops.
    if (stack_.size() >= kMaxDepth) {
      error = "JSON nested deeper than 128 levels";
      return false;
    }
    Node n;
    n.kind = kind;
    stack_.push_back(place(std::move(n)));
    return true;
  }

  bool started_ = false;
  std::vector<Node*> stack_;  // open containers; each points into its parent, which does not grow meanwhile
};

// Text left over after the value is an error too, because sax_parse is strict by default. The
// fallback message serves a stop that left no text in builder.error.
Result<Node> parse_tree(std::string_view body) {
  TreeBuilder builder;
  const bool ok = Json::sax_parse(body.begin(), body.end(), &builder);
  if (!ok) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Node::Kind::integer: return "integer `" + std::to_string(n.integer) + "`";
    case Node::Kind::unsigned_integer: return "integer `" + std::to_string(n.unsigned_integer) + "`";
    // dump() gives the shortest form that reads back to the same number, so 1.5 shows as 1.5 and
    // not as 1.500000.
    case Node::Kind::floating: return "floating point `" + Json(n.floating).dump() + "`";
    // dump() adds the quotes and escapes line breaks. It would throw on invalid UTF-8, but the
    // parser has already refused such strings.
    case Node::Kind::string: return "string " + Json(n.text).dump();
    case Node::Kind::array: return "sequence";
    case Node::Kind::object: return "map";
  }
  return "value";
}

Error invalid_type(const Node& n, std::string_view expected) {
  return fail("invalid type: " + describe(n) + ", expected " + std::string(expected));
}

using Reader = std::function<Result<void>(const Node&)>;

// One row of a record's table. The readers hold references to the output record, so a table must
// not outlive the function that builds it.
struct Member {
  std::string_view key;
  bool optional;
  Reader read;  // called only for a present value (an optional null is absent)
};

// Row order matters for the array form, where item i is read by row i. In an object, readers run
// in the order of the text, so the earliest fault is the one reported, and missing members are
// looked for only after the whole object has been read.
Result<void> read_record(const Node& n, const std::string& name, std::span<const Member> members) {
  const std::string expected = "struct " + name;
  if (n.kind == Node::Kind::array) {
    // Optional rows count as well: GeminiError has two, so ["x"] fails with length 1 even though
    // its code is optional. Both length checks come before any item is read.
    if (n.items.size() < members.size()) {
      return fail("invalid length " + std::to_string(n.items.size()) + ", expected " + expected + " with " +
                  std::to_string(members.size()) + (members.size() == 1 ? " element" : " elements"));
    }
    if (n.items.size() > members.size()) return fail("invalid length " + std::to_string(n.items.size()) +
                                                     ", expected fewer elements in array");
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].optional && n.items[i].kind == Node::Kind::null) continue;
      if (auto r = members[i].read(n.items[i]); !r) return r;
    }
    return {};
  }
  if (n.kind != Node::Kind::object) return invalid_type(n, expected);
  std::vector<bool> seen(members.size(), false);
  for (const auto& [key, value] : n.members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != key) continue;
      if (seen[i]) return fail("duplicate field `" + key + "`");
      // Set before the null test, so an optional member given first as null and then with a value
      // is still a duplicate.
      seen[i] = true;
      if (members[i].optional && value.kind == Node::Kind::null) break;
      if (auto r = members[i].read(value); !r) return r;
      break;
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!seen[i] && !members[i].optional) return fail("missing field `" + std::string(members[i].key) + "`");
  }
  return {};
}

Reader text_into(std::string& out) {
  return [&out](const Node& n) -> Result<void> {
    if (n.kind != Node::Kind::string) return invalid_type(n, "a string");
    out = n.text;
    return {};
  };
}

Reader optional_text_into(std::optional<std::string>& out) {
  return [&out](const Node& n) -> Result<void> {
    if (n.kind != Node::Kind::string) return invalid_type(n, "a string");
    out = n.text;
    return {};
  };
}

// Both integer kinds need a range check: 429 arrives unsigned, -1 signed, and 2147483648 is
// refused. A number written as 429.0 is floating and fails as a wrong type.
Reader i32_into(std::optional<std::int32_t>& out) {
  return [&out](const Node& n) -> Result<void> {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (n.kind == Node::Kind::integer) {
      if (n.integer < lo || n.integer > hi) return fail("invalid value: integer `" + std::to_string(n.integer) + "`, expected i32");
      out = static_cast<std::int32_t>(n.integer);
      return {};
    }
    if (n.kind == Node::Kind::unsigned_integer) {
      if (n.unsigned_integer > static_cast<std::uint64_t>(hi)) {
        return fail("invalid value: integer `" + std::to_string(n.unsigned_integer) + "`, expected i32");
      }
      out = static_cast<std::int32_t>(n.unsigned_integer);
      return {};
    }
    return invalid_type(n, "i32");
  };
}

// Fills a separate list and moves it over only when each item was read, so a failure leaves out as
// it was. A null item is not skipped but handed to the item reader.
template <class T>
Reader list_into(std::vector<T>& out, std::function<Result<void>(const Node&, T&)> item) {
  return [&out, item = std::move(item)](const Node& n) -> Result<void> {
    if (n.kind != Node::Kind::array) return invalid_type(n, "a sequence");
    std::vector<T> list(n.items.size());
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      if (auto r = item(n.items[i], list[i]); !r) return r;
    }
    out = std::move(list);
    return {};
  };
}

// ---- chat records ----

std::string chat_name(ChatService service, std::string_view record) {
  // Gives names such as DeepSeekChoice, which end up in the "expected struct" part of an error.
  return std::string(service == ChatService::deepseek ? "DeepSeek" : "SiliconFlow") + std::string(record);
}

Result<void> read_message(const Node& n, ChatMessage& out, ChatService service) {
  const Member members[] = {{"role", false, text_into(out.role)}, {"content", false, text_into(out.content)}};
  return read_record(n, chat_name(service, "Message"), members);
}

Result<void> read_choice(const Node& n, ChatChoice& out, ChatService service) {
  // Capturing by reference is sound because read_record uses up the table before this function
  // returns.
  const Member members[] = {
      {"message", false, [&](const Node& v) { return read_message(v, out.message, service); }}};
  return read_record(n, chat_name(service, "Choice"), members);
}

Result<void> read_chat_error(const Node& n, ChatError& out, std::string name) {
  const Member members[] = {{"message", false, text_into(out.message)}};
  return read_record(n, name, members);
}

// ---- Gemini records ----

Result<void> read_part(const Node& n, GeminiPart& out) {
  const Member members[] = {{"text", false, text_into(out.text)}};
  return read_record(n, "GeminiPart", members);
}

Result<void> read_content(const Node& n, GeminiContent& out) {
  // GeminiPart is spelled out because the type cannot be deduced from a plain function passed
  // where a std::function is expected.
  const Member members[] = {{"parts", false, list_into<GeminiPart>(out.parts, read_part)}};
  return read_record(n, "GeminiContent", members);
}

Result<void> read_candidate(const Node& n, GeminiCandidate& out) {
  const Member members[] = {{"content", false, [&](const Node& v) { return read_content(v, out.content); }},
                            {"finishReason", true, optional_text_into(out.finish_reason)}};
  return read_record(n, "GeminiCandidate", members);
}

Result<void> read_gemini_error(const Node& n, GeminiError& out) {
  const Member members[] = {{"message", false, text_into(out.message)}, {"code", true, i32_into(out.code)}};
  return read_record(n, "GeminiError", members);
}

}  // namespace

std::string chat_request_body(std::string_view model, std::string_view prompt) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::string(prompt);
  Json body = Json::object();
  body["model"] = std::string(model);
  body["messages"] = Json::array({message});
  body["stream"] = false;
  // Written compactly, and bytes that are not valid UTF-8 become U+FFFD; the default handler would
  // throw on them.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string gemini_request_body(std::string_view prompt) {
  Json part = Json::object();
  part["text"] = std::string(prompt);
  Json content = Json::object();
  content["parts"] = Json::array({part});
  Json body = Json::object();
  body["contents"] = Json::array({content});
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<ChatResponse> read_chat_response(std::string_view body, ChatService service) {
  auto tree = parse_tree(body);
  if (!tree) return std::move(tree).take_error();
  ChatResponse out;
  std::optional<ChatError> error;
  // choices is required, so a reply holding nothing but an error member fails with a missing
  // field; the Gemini table marks both of its rows optional.
  const Member members[] = {
      {"choices", false,
       list_into<ChatChoice>(out.choices, [service](const Node& n, ChatChoice& c) { return read_choice(n, c, service); })},
      {"error", true, [&](const Node& n) {
         // Read into a local first, since the optional holds no record yet for text_into to write
         // to.
         ChatError e;
         auto r = read_chat_error(n, e, chat_name(service, "Error"));
         if (r) error = std::move(e);
         return r;
       }}};
  if (auto r = read_record(*tree, chat_name(service, "Response"), members); !r) return std::move(r).take_error();
  out.error = std::move(error);
  return out;
}

Result<GeminiResponse> read_gemini_response(std::string_view body) {
  auto tree = parse_tree(body);
  if (!tree) return std::move(tree).take_error();
  GeminiResponse out;
  // With both rows optional, {} reads as a response with neither member. An empty candidates array
  // is different: it gives a present but empty list.
  const Member members[] = {
      {"candidates", true, [&](const Node& n) -> Result<void> {
         std::vector<GeminiCandidate> list;
         auto r = list_into<GeminiCandidate>(list, read_candidate)(n);
         if (r) out.candidates = std::move(list);
         return r;
       }},
      {"error", true, [&](const Node& n) {
         GeminiError e;
         auto r = read_gemini_error(n, e);
         if (r) out.error = std::move(e);
         return r;
       }}};
  if (auto r = read_record(*tree, "GeminiResponse", members); !r) return std::move(r).take_error();
  return out;
}

}  // namespace lumdra::publish
