// Streamed bodies and multipart forms of the curl wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "fakes/form_parts.hpp"
#include "fakes/raw_http_server.hpp"
#include "http/curl_client.hpp"

namespace lumdra::http {
namespace {

using fakes::RawHttpServer;
using fakes::RecordedRequest;
using fakes::respond;

// A body of `size` bytes where byte i is 'a' + i % 26, counting the bytes it hands out.
BodySource letters(std::uint64_t size, std::atomic<std::uint64_t>* handed_out) {
  BodySource source;
  source.size = size;
  // at is an absolute offset into the body, so a reader can start over from 0. Byte 27, for
  // example, is 'a' + 27 % 26 = 'b' however the reads are cut. The counter is captured as a
  // pointer and must outlive the source.
  source.read = [handed_out](std::uint64_t at, char* out, std::size_t n) -> Result<std::size_t> {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (at + i) % 26);
    *handed_out += n;
    // n is not cut to size, so the reader must not ask for more than remains.
    return n;
  };
  return source;
}

// The same pattern as letters, built in one piece to serve as the expected body.
std::string letters_text(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

TEST(StreamedBody, IsSentWholeAndAgainFromTheStartAfterARedirect) {
  RawHttpServer server([](const RecordedRequest& r) {
    // A 307 keeps the method and the body, so the second hop needs all 300,000 bytes again,
    // starting at offset 0.
    if (r.target == "/first") return respond(307, {{"Location", "/second"}}, "");
    return respond(200, {{"ETag", "\"e\""}}, "stored");
  });
  std::atomic<std::uint64_t> handed_out{0};
  Request request;
  request.method = "PUT";
  request.url = server.url("/first");
  request.body_source = letters(300'000, &handed_out);
  const Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;
  EXPECT_EQ(outcome.response->body, "stored");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, letters_text(300'000));
  EXPECT_EQ(seen[1].header("Content-Type"), nullptr);
  EXPECT_EQ(seen[1].header("Expect"), nullptr);
}

TEST(StreamedBody, ASourceFailureEndsTheRequestWithItsText) {
  RawHttpServer server([](const RecordedRequest&) { return respond(200, {}, "ok"); });
  Request request;
  request.method = "PUT";
  request.url = server.url("/p");
  // Fails on its first read; the text, with its UTF-8 bytes, must come through as the failure
  // message.
  request.body_source = BodySource{1000, [](std::uint64_t, char*, std::size_t) -> Result<std::size_t> {
                                     return fail("读取分片失败: the disk went away");
                                   }};
  const Outcome outcome = perform(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure.kind, Failure::source_failed);
  EXPECT_EQ(outcome.failure.message, "读取分片失败: the disk went away");

  // A source that ends before its size is a failure too, never a short body.
  request.body_source = BodySource{1000, [](std::uint64_t at, char* out, std::size_t n) -> Result<std::size_t> {
                                     // Out of the promised 1000 bytes, a read at 0 yields min(n,
                                     // 10) and a read at 10 yields 0. This check comes first
                                     // because 10 - at is unsigned and would wrap for a larger
                                     // offset.
                                     if (at >= 10) return std::size_t{0};
                                     const std::size_t k = std::min<std::size_t>(n, 10 - at);
                                     std::fill(out, out + k, 'x');
                                     return k;
                                   }};
  const Outcome short_body = perform(request);
  ASSERT_FALSE(short_body.ok());
  EXPECT_EQ(short_body.failure.kind, Failure::source_failed);
}

TEST(FormBody, PartsArriveInOrderWithNamesTypesAndStreamedContent) {
  RawHttpServer server([](const RecordedRequest&) { return respond(200, {}, "ok"); });
  std::atomic<std::uint64_t> handed_out{0};
  Request request;
  request.method = "POST";
  request.url = server.url("/form");
  // The fields are the name, file name, content type, inline content and source. This part is
  // inline, with no file name and an empty type, for which no Content-Type line is sent in the
  // part.
  request.form.push_back(FormPart{"key", std::nullopt, "", "a/b c", {}});
  request.form.push_back(FormPart{"file", "名字.txt", "text/plain", "", letters(70'000, &handed_out)});
  const Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;
  const auto sent = server.requests().at(0);
  // The boundary is named in the request's Content-Type, which the wrapper has written, as the
  // caller set no headers.
  const auto parts = fakes::parse_multipart(*sent.header("Content-Type"), sent.body);
  ASSERT_TRUE(parts.has_value()) << sent.body.substr(0, 300);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "key");
  EXPECT_EQ((*parts)[0].content, "a/b c");
  EXPECT_EQ((*parts)[0].content_type, std::nullopt);
  EXPECT_EQ((*parts)[1].file_name, "名字.txt");
  EXPECT_EQ((*parts)[1].content_type, "text/plain");
  EXPECT_EQ((*parts)[1].content, letters_text(70'000));
  // No redirect happens here, so each byte is read just once.
  EXPECT_EQ(handed_out.load(), 70'000u);
}

}  // namespace
}  // namespace lumdra::http
