// The AI content command against loopback fakes of the three chat services
// and a counting proxy: routing, keys, statuses, reply decoding, fallback.
#include "publish/ai_content.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "fakes/ai_services.hpp"

namespace lumdra::publish {
namespace {

using fakes::CountingProxy;
using fakes::FakeDeepSeek;
using fakes::FakeGemini;
using fakes::FakeSiliconFlow;

// Both keys contain SECRET, the marker that expect_no_key_logged searches for. The prefix matters
// too: chat services require "sk-", and Gemini refuses a key that starts with it.
constexpr const char* kChatKey = "sk-SECRET123";
constexpr const char* kGeminiKey = "AIzaSECRET456";

// Holds the fakes, the address table and the captured log for one test. The fakes and the log
// accumulate over several runs, so request counts are running totals, and a test clears the log
// before checking what one run printed.
class AiContent : public ::testing::Test {
 protected:
  FakeDeepSeek deepseek;
  FakeSiliconFlow siliconflow;
  FakeGemini gemini;
  CountingProxy proxy;
  // Maps a role to its address. It is read at the time of each lookup, so a test can redirect a
  // role between two runs; the transparent comparison lets a string_view be looked up directly.
  std::map<std::string, std::string, std::less<>> roles;
  std::vector<std::string> lines;

  AiContent() {
    roles[std::string(kDeepSeekRole)] = deepseek.address();
    roles[std::string(kSiliconFlowRole)] = siliconflow.address();
    roles[std::string(kGeminiRole)] = gemini.address();
    roles[std::string(kLocalProxyRole)] = proxy.address();
  }

  // Sends one request through the real command with this fixture's addresses and log. The prompt
  // template is fixed here, so tests of the prompt build their own request.
  AiContentResult run(std::optional<std::string> model, std::string key,
                      std::vector<std::string> files = {"a.mp4"}, std::string title = "教程") {
    AiEnv env;
    // Expects the role to be in the table; the constructor enters all four.
    env.endpoint = [this](std::string_view role) { return roles.find(role)->second; };
    env.print = [this](std::string_view line) { lines.emplace_back(line); };
    return generate_ai_content_with(
        AiContentRequest{std::move(title), std::move(files), "写一段文案：{资源标题}", std::move(key), std::move(model)},
        env);
  }

  // Matches part of a line, among the lines kept since the last clear.
  bool logged(std::string_view text) const {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Sees just the lines still kept, so it has to run before they are cleared.
  void expect_no_key_logged() const {
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
  }
};

// Two exact names reach DeepSeek, names under prefixes such as "Pro/", "Qwen/" and "deepseek-ai/"
// reach SiliconFlow, and the rest go to Gemini. The match is exact: "deepseek-chat-long" is not
// "deepseek-chat". A name that Gemini's list does not hold, including one that differs in case, is
// sent as gemini-2.5-flash.
TEST_F(AiContent, RoutesByTheModelNameAlone) {
  struct Case {
    std::optional<std::string> model;
    std::string service;  // "deepseek", "siliconflow", "gemini"
    std::string sent_model;
  };
  const Case cases[] = {
      {std::nullopt, "gemini", "gemini-2.5-flash"},
      {"", "gemini", "gemini-2.5-flash"},
      {"gemini-3-flash-preview", "gemini", "gemini-3-flash-preview"},
      {"Gemini-2.5-pro", "gemini", "gemini-2.5-flash"},
      {"deepseek-chat", "deepseek", "deepseek-chat"},
      {"deepseek-v4-flash", "deepseek", "deepseek-v4-flash"},
      {"deepseek-chat-long", "gemini", "gemini-2.5-flash"},
      {"deepseek-reasoner", "gemini", "gemini-2.5-flash"},
      {"Pro/deepseek-ai/DeepSeek-R1", "siliconflow", "Pro/deepseek-ai/DeepSeek-R1"},
      {"Qwen/Qwen3-VL-30B-A3B-Instruct", "siliconflow", "Qwen/Qwen3-VL-30B-A3B-Instruct"},
      {"deepseek-ai/DeepSeek-V3", "siliconflow", "deepseek-ai/DeepSeek-V3"},
      {"Pro/", "siliconflow", "Pro/"},
  };
  // Request totals before the current case, in the order DeepSeek, SiliconFlow, Gemini. The chosen
  // service must show exactly one more.
  std::size_t seen[3] = {0, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.value_or("(absent)"));
    // The key has to suit the expected service, or the key check would refuse the run before any
    // routing could be seen.
    const bool chat = c.service != "gemini";
    const auto result = run(c.model, chat ? kChatKey : kGeminiKey);
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_FALSE(result.fallback);
    EXPECT_EQ(result.message, "AI文案生成成功");
    const auto ds = deepseek.requests(), sf = siliconflow.requests(), gm = gemini.requests();
    if (c.service == "deepseek") {
      // Also guards the back() calls below, which need at least one request.
      ASSERT_EQ(ds.size(), seen[0] + 1);
      EXPECT_EQ(result.content, std::string(FakeDeepSeek::kText));
      EXPECT_EQ(Json::parse(ds.back().body)["model"], c.sent_model);
      EXPECT_EQ(*ds.back().header("Authorization"), std::string("Bearer ") + kChatKey);
    } else if (c.service == "siliconflow") {
      ASSERT_EQ(sf.size(), seen[1] + 1);
      EXPECT_EQ(result.content, std::string(FakeSiliconFlow::kText));
      EXPECT_EQ(Json::parse(sf.back().body)["model"], c.sent_model);
    } else {
      ASSERT_EQ(gm.size(), seen[2] + 1);
      EXPECT_EQ(result.content, std::string(FakeGemini::kText));
      EXPECT_EQ(gm.back().target, "/v1beta/models/" + c.sent_model + ":generateContent?key=" + kGeminiKey);
      // Gemini gets its key in the query, so no authorization header may be sent as well.
      EXPECT_EQ(gm.back().header("Authorization"), nullptr);
    }
    seen[0] = ds.size(), seen[1] = sf.size(), seen[2] = gm.size();
  }
  // Every Gemini call went through the proxy first, and only those.
  EXPECT_EQ(proxy.count(), static_cast<int>(seen[2]));
  expect_no_key_logged();
}

// Builds its own request and compares whole bodies byte for byte, so the order of the JSON members
// counts too.
TEST_F(AiContent, WritesThePromptAndTheBodiesExactly) {
  AiEnv env;
  env.endpoint = [this](std::string_view role) { return roles.find(role)->second; };
  env.print = [this](std::string_view line) { lines.emplace_back(line); };
  const AiContentRequest request{"片名{资源文件列表}", {"一{资源标题}", "二"}, "《{资源标题}》\n{资源文件列表}\n{其他}", kChatKey,
                                 "deepseek-chat"};
  // The title goes in first and the file list second. The list placeholder inside the title is
  // therefore expanded, while the title placeholder inside a file name arrives too late and stays
  // as text. Files are numbered from 1, and an unknown placeholder such as {其他} is left alone.
  const std::string prompt = "《片名1. 一{资源标题}\n2. 二》\n1. 一{资源标题}\n2. 二\n{其他}";
  EXPECT_EQ(build_prompt(request), prompt);
  ASSERT_TRUE(generate_ai_content_with(request, env).success);
  Json chat = {{"model", "deepseek-chat"},
               {"messages", Json::array({Json{{"role", "user"}, {"content", prompt}}})},
               {"stream", false}};
  EXPECT_EQ(deepseek.requests().at(0).body, chat.dump());
  EXPECT_EQ(*deepseek.requests().at(0).header("Content-Type"), "application/json");
  // The logged length is that of the template in bytes, before the placeholders are filled; the
  // next line logs the finished prompt.
  EXPECT_EQ(lines.at(0), "开始生成AI文案: title=片名{资源文件列表}, files=2, prompt_len=" +
                             std::to_string(request.prompt.size()) + ", model=deepseek-chat");
  EXPECT_EQ(lines.at(1), "构建的完整提示词: " + prompt);

  // Same prompt, other service: without a model the request goes to Gemini, which needs a key that
  // does not start with "sk-".
  auto gemini_request = request;
  gemini_request.api_key = kGeminiKey;
  gemini_request.model = std::nullopt;
  ASSERT_TRUE(generate_ai_content_with(gemini_request, env).success);
  // The body carries no model name; Gemini's model is part of the request path.
  Json body = {{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})}};
  EXPECT_EQ(gemini.requests().at(0).body, body.dump());
}

// The key is trimmed before it is judged, and the ideographic space U+3000 counts as blank. Next
// come the prefix rule of the chosen service and the search for control characters, here the byte
// 07 and U+0085. " sk-SECRET" shows that a leading blank does not hide a chat key from the Gemini
// check, and "deepseek-reasoner" is refused because that name routes to Gemini.
TEST_F(AiContent, ChecksAndCleansTheKeyBeforeAnyRequest) {
  struct Case {
    std::optional<std::string> model;
    std::string key;
    std::string message;  // "" = success
  };
  const Case cases[] = {
      {"deepseek-chat", " \n\t\r ", "API密钥不能为空"},
      {std::nullopt, "\u3000\n", "API密钥不能为空"},
      {"deepseek-chat", "SECRET-abc", "DeepSeek API密钥格式错误，应以'sk-'开头"},
      {"Qwen/Qwen3", "SECRET-abc", "硅基流动 API密钥格式错误，应以'sk-'开头"},
      {"deepseek-chat", "sk-SECRET\x07x", "API密钥包含无效字符，请检查密钥是否正确"},
      {"deepseek-chat", "sk-SECRET\xc2\x85x", "API密钥包含无效字符，请检查密钥是否正确"},
      // A chat service's key never goes to Google.
      {"gemini-2.5-pro", " sk-SECRET", "API密钥与所选模型不匹配：以'sk-'开头的密钥属于 DeepSeek 或硅基流动，不会发送给 Gemini"},
      {"deepseek-reasoner", "sk-SECRET",
       "API密钥与所选模型不匹配：以'sk-'开头的密钥属于 DeepSeek 或硅基流动，不会发送给 Gemini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Leaves just this case's lines for the two log checks below.
    lines.clear();
    const auto result = run(c.model, c.key);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.content, std::nullopt);
    EXPECT_EQ(result.message, c.message);
    // The length is logged once a key has been accepted, so a refused key must not produce that
    // line.
    EXPECT_FALSE(logged("使用API密钥长度"));
    expect_no_key_logged();
  }
  // Checked after the loop because the fakes keep their totals: no case may have reached a service
  // or the proxy.
  EXPECT_TRUE(deepseek.requests().empty());
  EXPECT_TRUE(siliconflow.requests().empty());
  EXPECT_TRUE(gemini.requests().empty());
  EXPECT_EQ(proxy.count(), 0);

  // Blanks around, a line feed inside and a carriage return at the end are cleaned away.
  lines.clear();
  // The raw key has 12 characters; without the blank, the line feed and the carriage return,
  // "sk-SECRET" has 9, the length expected in the log.
  ASSERT_TRUE(run("deepseek-chat", " sk-SEC\nRET\r").success);
  EXPECT_EQ(*deepseek.requests().at(0).header("Authorization"), "Bearer sk-SECRET");
  EXPECT_TRUE(logged("使用API密钥长度: 9"));
  expect_no_key_logged();
}

// The status is weighed before the body's wording: 401 with "balance too low" is still a bad key,
// while 400 or 403 becomes a balance problem when the body mentions it, whatever the letter case.
// Other statuses show the number, its reason phrase and the body.
TEST_F(AiContent, ChatStatusesGiveTheirMessages) {
  struct Case {
    bool deepseek;
    int status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {true, 402, "whatever", "DeepSeek 账户余额不足，请前往 platform.deepseek.com 充值后重试"},
      {true, 400, R"({"error":{"message":"Insufficient Balance"}})",
       "DeepSeek 账户余额不足，请前往 platform.deepseek.com 充值后重试"},
      {true, 401, "balance too low", "DeepSeek API密钥无效或已过期，请检查密钥是否正确"},
      {true, 429, "slow down", "DeepSeek API请求频率过高，请稍后重试"},
      {true, 500, "boom", "API请求失败: 500 Internal Server Error - boom"},
      {true, 599, "odd", "API请求失败: 599 <unknown status code> - odd"},
      // A service that echoes the key never shows it.
      {true, 400, "bad key sk-SECRET123", "API请求失败: 400 Bad Request - bad key ***"},
      {false, 401, "", "硅基流动 API密钥无效或已过期，请检查密钥是否正确"},
      {false, 403, "PAYMENT required", "硅基流动账户余额不足，请前往 siliconflow.cn 充值后重试"},
      {false, 429, "", "硅基流动 API请求频率过高，请稍后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    (c.deepseek ? static_cast<fakes::FakeAiService&>(deepseek) : siliconflow).answer(c.status, c.body);
    const auto result = run(c.deepseek ? "deepseek-chat" : "Pro/x", kChatKey);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.content, std::nullopt);
    EXPECT_EQ(result.message, c.message);
  }
  expect_no_key_logged();

  // A refused connection gives no status at all. For a chat service this is a plain failure with a
  // general message, the cause going to the log; the canned copy is used for Gemini alone.
  roles[std::string(kDeepSeekRole)] = fakes::refused_address();
  const auto unreachable = run("deepseek-chat", kChatKey);
  EXPECT_FALSE(unreachable.success);
  EXPECT_EQ(unreachable.message, "网络连接失败，请检查网络连接");
  EXPECT_TRUE(logged("DeepSeek API网络请求失败: "));
}

// The steps build on each other: request and proxy totals carry over from one to the next, and the
// roles redirected in one step stay redirected.
TEST_F(AiContent, GeminiTriesTheProxyThenDirectAndFallsBackOnlyWithoutAnyReply) {
  // Through the proxy: an HTTP error is final, the direct connection is not tried.
  gemini.answer(500, "down");
  auto result = run(std::nullopt, kGeminiKey);
  EXPECT_EQ(result.message, "API请求失败: 500 Internal Server Error - down");
  EXPECT_EQ(proxy.count(), 1);
  EXPECT_EQ(gemini.requests().size(), 1u);
  EXPECT_TRUE(logged("使用代理客户端发送Gemini API请求..."));
  EXPECT_FALSE(logged("使用直连客户端发送Gemini API请求..."));

  // Proxy unreachable: the direct answer counts, and an error is no fallback.
  roles[std::string(kLocalProxyRole)] = fakes::refused_address();
  gemini.answer(400, "bad request body");
  lines.clear();
  result = run("gemini-2.5-flash", kGeminiKey);
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.fallback);
  EXPECT_EQ(result.message, "API请求失败: 400 Bad Request - bad request body");
  // One request from the step before plus this direct one; the proxy's total stays at 1 because
  // its role now points elsewhere.
  EXPECT_EQ(gemini.requests().size(), 2u);
  EXPECT_EQ(proxy.count(), 1);
  EXPECT_TRUE(logged("代理请求失败，尝试直连..."));

  // Neither connection answers: the canned copy, marked as such.
  roles[std::string(kGeminiRole)] = fakes::refused_address();
  // The number of files selects the copy, and these three counts give three different openings.
  // Zero also covers an empty file list.
  const std::pair<std::size_t, std::string> copies[] = {
      {0, "本次分享的资源是「教程」，这是一个非常优质的资源合集！"},
      {4, "本次分享的资源「教程」包含了大量精选内容"},
      {5, "资源「教程」的内容非常精彩"},
  };
  for (const auto& [count, start] : copies) {
    SCOPED_TRACE(count);
    lines.clear();
    result = run(std::nullopt, kGeminiKey, std::vector<std::string>(count, "f"));
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.fallback);
    EXPECT_EQ(result.message, "网络连接失败，使用备用文案");
    ASSERT_TRUE(result.content);
    // Searching backwards from position 0 is a starts-with test: it gives 0 on a match and npos
    // otherwise.
    EXPECT_EQ(result.content->rfind(start, 0), 0u) << *result.content;
    EXPECT_EQ(*result.content, pick_fallback_copy("教程", count));
    EXPECT_TRUE(logged("Gemini API网络请求失败，使用备用文案。最后错误: "));
  }
  Json j;
  // Uses the result of the last pass above, a fallback with content, so all four members appear.
  // Their order is part of what is checked.
  to_json(j, result);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "content", "message", "fallback"}));
  EXPECT_EQ(j["fallback"], true);
  expect_no_key_logged();
}

// With status 200 the body alone decides the outcome. The messages name the exact field, type or
// length that did not fit.
TEST_F(AiContent, RepliesAreDecodedStrictly) {
  struct Case {
    int service;  // 0 DeepSeek, 1 SiliconFlow, 2 Gemini
    std::string body;
    std::string message;
    // Left out, it means the run must fail. An empty string is different: it is a successful reply
    // with no text.
    std::optional<std::string> content = std::nullopt;
  };
  // A struct may also arrive as an array of its fields in order. In [[[["assistant","数组"]]],null]
  // the outer array is the response, then come the choices, one choice and its message, and null
  // is the absent error; [[]] has one of the two fields and fails. For Gemini the first part of
  // the first candidate counts, an error wins over candidates, and the code must fit 32 bits:
  // 2147483648 is one too large, -2147483648 just fits.
  const Case cases[] = {
      {0, R"({"error":{"message":"bad"}})", "解析响应失败: missing field `choices`"},
      {0, R"({"choices":[],"error":{"message":"bad"}})", "DeepSeek API错误: bad"},
      {0, R"({"choices":[]})", "DeepSeek API响应格式异常"},
      {0, R"({"choices":[],"error":null})", "DeepSeek API响应格式异常"},
      {0, R"({"choices":[],"error":{}})", "解析响应失败: missing field `message`"},
      {0, R"({"choices":[],"choices":[]})", "解析响应失败: duplicate field `choices`"},
      {0, R"({"choices":[{"message":{"content":"x"}}]})", "解析响应失败: missing field `role`"},
      {0, R"({"choices":[{"message":{"role":"a","content":null}}]})",
       "解析响应失败: invalid type: null, expected a string"},
      {0, R"({"choices":{}})", "解析响应失败: invalid type: map, expected a sequence"},
      {0, R"("text")", "解析响应失败: invalid type: string \"text\", expected struct DeepSeekResponse"},
      {0, R"([[]])", "解析响应失败: invalid length 1, expected struct DeepSeekResponse with 2 elements"},
      {0, R"([[[["assistant","数组"]]],null])", "AI文案生成成功", "数组"},
      {0, R"({"choices":[{"message":{"role":"a","content":""},"index":0}],"usage":{"x":[1,{"y":2}]}})",
       "AI文案生成成功", ""},
      {1, R"({"choices":[{"message":[]}]})",
       "解析响应失败: invalid length 0, expected struct SiliconFlowMessage with 2 elements"},
      {1, R"({"choices":[[]]})", "解析响应失败: invalid length 0, expected struct SiliconFlowChoice with 1 element"},
      {1, R"({"choices":[],"error":{"message":"no"}})", "硅基流动 API错误: no"},
      {1, R"({"choices":[]})", "硅基流动 API响应格式异常"},
      {2, R"({})", "API响应格式异常"},
      {2, R"({"candidates":null})", "API响应格式异常"},
      {2, R"({"candidates":[]})", "API响应格式异常"},
      {2, R"({"candidates":[{"content":{"parts":[]}},{"content":{"parts":[{"text":"later"}]}}]})", "API响应格式异常"},
      {2, R"({"candidates":[{"finishReason":null,"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})", "AI文案生成成功",
       "a"},
      {2, R"({"candidates":[{"finishReason":"STOP"}]})", "解析响应失败: missing field `content`"},
      {2, R"({"candidates":[7]})", "解析响应失败: invalid type: integer `7`, expected struct GeminiCandidate"},
      {2, R"({"error":{"message":"quota"}})", "API错误: quota"},
      {2, R"({"error":{"message":"quota","code":429},"candidates":[{"content":{"parts":[{"text":"a"}]}}]})",
       "API错误: quota"},
      {2, R"({"error":{"message":"quota","code":"x"}})", "解析响应失败: invalid type: string \"x\", expected i32"},
      {2, R"({"error":{"message":"quota","code":1.5}})", "解析响应失败: invalid type: floating point `1.5`, expected i32"},
      {2, R"({"error":{"message":"quota","code":2147483648}})",
       "解析响应失败: invalid value: integer `2147483648`, expected i32"},
      {2, R"({"error":{"message":"q","code":-2147483648}})", "API错误: q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Indexed by the case's service number, as is the model list below, so the two must keep the
    // same order.
    fakes::FakeAiService* services[] = {&deepseek, &siliconflow, &gemini};
    services[c.service]->answer(200, c.body);
    const char* models[] = {"deepseek-chat", "deepseek-ai/x", "gemini-2.5-flash"};
    const auto result = run(models[c.service], c.service == 2 ? kGeminiKey : kChatKey);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.success, c.content.has_value());
    EXPECT_EQ(result.content, c.content);
  }
  // Text that is not JSON is checked by its prefix, which leaves the wording of the parser's own
  // detail open.
  gemini.answer(200, "not json");
  const auto broken = run(std::nullopt, kGeminiKey);
  EXPECT_EQ(broken.message.rfind("解析响应失败: ", 0), 0u);
  EXPECT_TRUE(logged("解析Gemini API响应失败: "));
}

}  // namespace
}  // namespace lumdra::publish
