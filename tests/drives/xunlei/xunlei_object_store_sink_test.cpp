// The object store fake as a sink: plain HTTP, any signature and upload id,
// parts checked by digest at completion, bytes counted but not kept.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fakes/xunlei_object_store.hpp"

namespace lumdra {
namespace {

using fakes::ObjectStoreOptions;
using fakes::XunleiObjectStore;

// MD5 of the part bodies below, as the store's ETags quote them.
constexpr const char* kFirstMd5 = "\"5d41402abc4b2a76b9719d911017c592\"";  // "hello"
constexpr const char* kSecondMd5 = "\"7d793037a0760186574b0282f2f435e7\"";  // "world"

// Lists parts 1 and 2 in order with the given ETags, which already bring their own quotes. Passing
// a digest that belongs to the other part makes a completion the store has to refuse.
std::string completion(const std::string& first_etag, const std::string& second_etag) {
  return "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + first_etag +
         "</ETag></Part><Part><PartNumber>2</PartNumber><ETag>" + second_etag + "</ETag></Part></CompleteMultipartUpload>";
}

TEST(ObjectStoreSink, TakesUnsignedPartsChecksThemByDigestAndKeepsNoBytes) {
  // The null argument stands for no TLS, which the store accepts only together with sink mode.
  XunleiObjectStore store(nullptr, ObjectStoreOptions{.sink = true});
  ASSERT_TRUE(store.address().starts_with("http://127.0.0.1:")) << store.address();
  httplib::Client client(store.address());

  // An upload id no initiate gave, a signature nobody made.
  const httplib::Headers unsigned_headers = {{"Authorization", "OSS key:signature"}};
  const auto first = client.Put("/f.bin?partNumber=1&uploadId=U", unsigned_headers, "hello", "application/octet-stream");
  const auto second = client.Put("/f.bin?partNumber=2&uploadId=U", unsigned_headers, "world", "application/octet-stream");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("ETag"), kFirstMd5);
  EXPECT_EQ(second->get_header_value("ETag"), kSecondMd5);

  // Part 2 is right and part 1 carries the digest of "world", so a single wrong part is enough to
  // refuse the completion.
  const auto wrong = client.Post("/f.bin?uploadId=U", completion(kSecondMd5, kSecondMd5), "application/xml");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_NE(wrong->body.find("InvalidPart"), std::string::npos);
  // The refused attempt did not use up the upload: the same id completes once both digests match.
  const auto done = client.Post("/f.bin?uploadId=U", completion(kFirstMd5, kSecondMd5), "application/xml");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);

  // A whole object in one PUT, as `curl -T` sends it.
  const auto whole = client.Put("/whole.bin", "hello", "application/octet-stream");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("ETag"), kFirstMd5);

  EXPECT_TRUE(store.objects().empty());
  const auto seen = store.requests();
  // Two parts, two completions and one whole object make five requests. The refused completion is
  // recorded as well.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body_size, 5u);
  EXPECT_EQ(seen[0].body, "");
}

TEST(ObjectStoreSink, TellsTheNewConnectionsAndBytesSinceTheLastAsk) {
  XunleiObjectStore store(nullptr, ObjectStoreOptions{.sink = true});
  // Every ask opens a connection of its own, yet the second answer below reports 0, so asking is
  // not counted. A failed ask gives a null value, which matches none of the expected objects.
  const auto received = [&] {
    httplib::Client asker(store.address());
    const auto answer = asker.Get("/__fake/received");
    return answer ? Json::parse(answer->body) : Json();
  };

  httplib::Client kept(store.address());
  // Lets both uploads share one connection, so the first answer is 1 connection and 1000 + 24 =
  // 1024 bytes.
  kept.set_keep_alive(true);
  ASSERT_TRUE(kept.Put("/a.bin", std::string(1000, 'a'), "application/octet-stream"));
  ASSERT_TRUE(kept.Put("/b.bin", std::string(24, 'b'), "application/octet-stream"));
  EXPECT_EQ(received(), (Json{{"connections", 1}, {"bytes", 1024}}));
  // Nothing was sent in between, so zeros show that each answer starts the counts afresh.
  EXPECT_EQ(received(), (Json{{"connections", 0}, {"bytes", 0}}));

  // The kept connection is not new again; another one is.
  ASSERT_TRUE(kept.Put("/c.bin", "c", "application/octet-stream"));
  httplib::Client other(store.address());
  ASSERT_TRUE(other.Put("/d.bin", "dd", "application/octet-stream"));
  // Only the second client is new, but the bytes of both count: 1 + 2 = 3.
  EXPECT_EQ(received(), (Json{{"connections", 1}, {"bytes", 3}}));
}

// Marks the limits of the sink: a form upload is answered with 501, and a store with neither TLS
// nor sink mode throws from its constructor.
TEST(ObjectStoreSink, RefusesFormUploadsAndPlainHttpOutsideSinkMode) {
  XunleiObjectStore store(nullptr, ObjectStoreOptions{.sink = true});
  httplib::Client client(store.address());
  const httplib::MultipartFormDataItems form = {{"key", "k", "", ""}, {"file", "bytes", "f.bin", "application/octet-stream"}};
  const auto posted = client.Post("/", form);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 501);

  EXPECT_THROW(XunleiObjectStore(nullptr, ObjectStoreOptions{}), std::invalid_argument);
}

}  // namespace
}  // namespace lumdra
