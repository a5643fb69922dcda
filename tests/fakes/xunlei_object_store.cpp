/*
 * Serves an object store on a local port, keeping what clients send so that a test can read it
 * back. Each request goes through Impl::handle under one mutex, which records it and then answers
 * a form post, a signed multipart call or an error. A multipart upload runs in order: a POST to
 * ?uploads gives an id, PUTs store numbered parts under it, and a last POST lists the parts with
 * their ETags to join them. As a sink it skips signatures and refuses forms, and of a PUT it keeps
 * only size and MD5. The registrations at the end make both kinds startable by name.
 */
#include "fakes/xunlei_object_store.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "fakes/served_fakes.hpp"
#include "fakes/server_thread.hpp"

namespace lumdra::fakes {
namespace {

// Encodes the raw 20-byte MAC, not its hex form, which gives the 28 characters an OSS
// Authorization header ends with.
std::string hmac_sha1_base64(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &size);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

// Must give the same text as the streamed digest in read_body, because handle compares ETags built
// from either.
std::string md5_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return hex_lower(digest, size);
}

// A request body as the store keeps it: its bytes (none for a sink's PUT),
// size and MD5.
struct Body {
  std::string bytes;
  // Kept apart from `bytes`, which stay empty for a sink's PUT while the size is still counted.
  std::size_t size = 0;
  std::string md5;
};

Body whole_body(const std::string& bytes) { return {bytes, bytes.size(), md5_hex(bytes)}; }

// Reads a sink's request body: a PUT's through the digest only, a form's not
// at all (the sink refuses forms), any other whole.
Body read_body(const httplib::Request& req, const httplib::ContentReader& content) {
  if (req.is_multipart_form_data()) return {};
  // A completing POST is needed whole, because handle parses its part list. A PUT is digested
  // chunk by chunk, so memory use does not grow with the upload.
  if (req.method != "PUT") {
    std::string bytes;
    content([&](const char* data, std::size_t length) {
      bytes.append(data, length);
      return true;
    });
    return whole_body(bytes);
  }
  Body body;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
  // Returning true tells httplib to go on reading.
  content([&](const char* data, std::size_t length) {
    EVP_DigestUpdate(md5.get(), data, length);
    body.size += length;
    return true;
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(md5.get(), digest, &size);
  body.md5 = hex_lower(digest, size);
  return body;
}

// Returns the text between the next `open` and `close`, and moves `from` past the match so that
// calls can be chained. On "<A>1</A><A>2</A>" from 0 it gives "1" and sets `from` to 8, then "2"
// and 16. Without a match it returns "" and leaves `from` alone.
std::string text_between(const std::string& text, const std::string& open, const std::string& close,
                         std::size_t& from) {
  const auto a = text.find(open, from);
  if (a == std::string::npos) return "";
  const auto b = text.find(close, a + open.size());
  if (b == std::string::npos) return "";
  from = b + close.size();
  return text.substr(a + open.size(), b - a - open.size());
}

}  // namespace

struct XunleiObjectStore::Impl {
  ObjectStoreOptions options;
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  ServerThread listening;
  int port = 0;

  // Guards the fields below: httplib answers on its own threads while a test reads through the
  // accessors.
  mutable std::mutex mutex;
  std::vector<RecordedRequest> seen;
  int counter = 0;
  std::map<std::string, std::map<int, Body>> uploads;  // upload id -> part number -> part
  std::map<std::string, std::string> objects;
  std::vector<std::map<std::string, std::string>> forms;
  // What the sink tells at GET /__fake/received.
  std::set<std::string> peers;
  // Connections first seen since the figures were last read. `peers` is not cleared with it, so a
  // connection kept across two rounds counts in the first only.
  std::size_t new_peers = 0;
  std::size_t received_bytes = 0;

  void handle(const httplib::Request& req, const Body& body, httplib::Response& res) {
    std::lock_guard lock(mutex);
    const std::string peer = req.remote_addr + ":" + std::to_string(req.remote_port);
    // Answered before anything is counted or recorded, so asking does not change the figures.
    // Reading resets them: 10 bytes over two new connections give 2 and 10, and asking again at
    // once gives 0 and 0.
    if (options.sink && req.method == "GET" && req.path == "/__fake/received") {
      const Json figures = {{"connections", new_peers}, {"bytes", received_bytes}};
      new_peers = received_bytes = 0;
      return res.set_content(figures.dump(), "application/json");
    }
    if (peers.insert(peer).second) ++new_peers;
    received_bytes += body.size;
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    // httplib adds these four entries itself; recording them would show a test headers the client
    // did not send.
    for (const auto& [name, value] : req.headers) {
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        r.headers.emplace_back(name, value);
      }
    }
    read_target(r);
    r.peer = peer;
    r.body_size = body.size;
    if (req.method == "POST") r.body = body.bytes;
    seen.push_back(r);
    const std::string date = req.get_header_value("Date");
    const std::string content_type = req.get_header_value("Content-Type");

    // The bucket is the first label of the host: bkt.localhost with path /up/1 gives the resource
    // /bkt/up/1, the key under which the object is stored.
    const std::string bucket = r.host.substr(0, r.host.find('.'));
    const std::string resource = "/" + bucket + req.path;
    if (req.method == "POST" && req.is_multipart_form_data()) {
      if (options.sink) return reply(res, 501, "<Error><Code>NotImplemented</Code></Error>");
      std::map<std::string, std::string> fields;
      for (const auto& [name, part] : req.files) {
        if (name != "file") fields[name] = part.content;
      }
      // Recorded before the file check, so a form without a file can still be inspected.
      forms.push_back(fields);
      if (!req.has_file("file")) return reply(res, 400, "<Error><Code>InvalidArgument</Code></Error>");
      // The object's name comes from the form's `key` field, not the request path, but has the
      // same /bucket/key shape as `resource`.
      objects["/" + bucket + "/" + fields["key"]] = req.get_file_value("file").content;
      res.status = 204;
      return;
    }

    // Taken from the raw target with its question mark, so the parameters are signed in the order
    // they were sent.
    const std::string query = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?'));
    // The OSS string to sign: method, an empty Content-MD5 line, content type, date, the token
    // header, then resource and query. A client that signs a Content-MD5 or another x-oss- header
    // gets a 403 here.
    const std::string to_sign = req.method + "\n\n" + content_type + "\n" + date + "\n" +
                                "x-oss-security-token:" + req.get_header_value("x-oss-security-token") + "\n" +
                                resource + query;
    const std::string expected = "OSS " + options.access_key_id + ":" + hmac_sha1_base64(options.access_key_secret, to_sign);
    if (!options.sink && (date.empty() || req.get_header_value("Authorization") != expected ||
                          req.get_header_value("x-oss-security-token") != options.security_token)) {
      return reply(res, 403, "<Error><Code>SignatureDoesNotMatch</Code></Error>");
    }
    if (req.method == "POST" && query == "?uploads") {
      const std::string id = "up-" + std::to_string(++counter);
      // Creates the empty entry; without it the first part would be answered with NoSuchUpload.
      uploads[id];
      return reply(res, 200, "<InitiateMultipartUploadResult><UploadId>" + id +
                                 "</UploadId></InitiateMultipartUploadResult>");
    }
    if (options.sink && req.method == "PUT" && !req.has_param("partNumber")) {
      res.set_header("ETag", "\"" + body.md5 + "\"");
      return reply(res, 200, "");
    }
    const std::string upload_id = req.get_param_value("uploadId");
    // A sink takes any upload id by creating it on demand, so the 404 below applies only to the
    // full store.
    if (options.sink) uploads[upload_id];
    const auto upload = uploads.find(upload_id);
    if (upload == uploads.end()) return reply(res, 404, "<Error><Code>NoSuchUpload</Code></Error>");
    if (req.method == "PUT" && req.has_param("partNumber")) {
      // Sending a part number again replaces the earlier part.
      upload->second[std::stoi(req.get_param_value("partNumber"))] = body;
      res.set_header("ETag", "\"" + body.md5 + "\"");
      return reply(res, 200, "");
    }
    if (req.method == "POST") {
      std::string assembled;
      std::size_t at = 0;
      // Number and ETag are read in turn through the shared `at`, so each pair belongs together.
      // Parts are joined in the order listed, and the ETag must be the part's quoted MD5. A
      // mismatch leaves the upload in place, so completion can be tried again.
      for (;;) {
        const std::string number = text_between(body.bytes, "<PartNumber>", "</PartNumber>", at);
        if (number.empty()) break;
        const std::string etag = text_between(body.bytes, "<ETag>", "</ETag>", at);
        const auto part = upload->second.find(std::stoi(number));
        if (part == upload->second.end() || etag != "\"" + part->second.md5 + "\"") {
          return reply(res, 400, "<Error><Code>InvalidPart</Code></Error>");
        }
        assembled += part->second.bytes;
      }
      // A sink's parts hold no bytes, so there is nothing to store. The upload is erased either
      // way, and completing it twice fails in the full store with NoSuchUpload.
      if (!options.sink) objects[resource] = assembled;
      uploads.erase(upload);
      return reply(res, 200, "<CompleteMultipartUploadResult><Key>" + req.path.substr(1) +
                                 "</Key></CompleteMultipartUploadResult>");
    }
    reply(res, 405, "<Error><Code>MethodNotAllowed</Code></Error>");
  }

  static void reply(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/xml");
  }
};

XunleiObjectStore::XunleiObjectStore(const TlsFiles& tls, ObjectStoreOptions options)
    : XunleiObjectStore(&tls, std::move(options)) {}

// A null `tls` means plain HTTP, accepted only for a sink. The options are moved in first because
// the branches below read them from `impl_`.
XunleiObjectStore::XunleiObjectStore(const TlsFiles* tls, ObjectStoreOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (tls) {
    auto server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    if (!server->is_valid()) throw std::runtime_error("object store fake: bad certificate");
    impl_->server = std::move(server);
    impl_->tls = true;
  } else if (impl_->options.sink) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
    throw std::invalid_argument("object store fake: plain HTTP only as a sink");
  }
  // httplib closes a kept connection after a set number of requests; at a low limit connections()
  // would also count the reconnects this forces.
  impl_->server->set_keep_alive_max_count(1 << 20);
  // An idle kept connection holds up stop() this long; a sink keeps its
  // clients' connections across a benchmark's rounds.
  impl_->server->set_keep_alive_timeout(impl_->options.sink ? 30 : 1);
  // A reply's head and body leave at once, not after the peer's delayed ACK.
  if (impl_->options.sink) impl_->server->set_tcp_nodelay(true);
  Impl* impl = impl_.get();
  const auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, whole_body(req.body), res);
  };
  // Only a sink streams. For the full store httplib buffers the body and parses forms into
  // `req.files`, which the form branch of handle relies on.
  if (impl_->options.sink) {
    const auto streamed = [impl](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& content) { impl->handle(req, read_body(req, content), res); };
    impl_->server->Post(".*", streamed);
    impl_->server->Put(".*", streamed);
  } else {
    impl_->server->Post(".*", handler);
    impl_->server->Put(".*", handler);
  }
  impl_->server->Get(".*", handler);
  // Started last, so that the routes are in place before the first request.
  impl_->port = impl_->listening.start(*impl_->server);
}

// The handlers hold a bare pointer to Impl, so the server must stop before `impl_` is freed.
XunleiObjectStore::~XunleiObjectStore() { impl_->listening.stop(); }

int XunleiObjectStore::port() const { return impl_->port; }
std::string XunleiObjectStore::address() const {
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}
// Without a scheme, so that a client can put its bucket in front: bkt.localhost and the port.
std::string XunleiObjectStore::endpoint() const { return "localhost:" + std::to_string(impl_->port); }

std::vector<RecordedRequest> XunleiObjectStore::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// Counts distinct peers over the store's whole life, unlike `new_peers`: requests from ports 5001,
// 5001 and 5002 of one address give 2.
std::size_t XunleiObjectStore::connections() const {
  std::lock_guard lock(impl_->mutex);
  std::set<std::string> peers;
  for (const auto& r : impl_->seen) peers.insert(r.peer);
  return peers.size();
}

std::map<std::string, std::string> XunleiObjectStore::objects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->objects;
}

std::vector<std::map<std::string, std::string>> XunleiObjectStore::forms() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->forms;
}

namespace {

// What `lumdra-fake xunlei-store --tls CERT KEY` starts (a certificate for
// BUCKET.localhost): its line names the endpoint an upload takes.
const bool store_served = register_served_fake({"xunlei-store", TlsUse::required, [](const TlsFiles* tls) {
  // The stop function shares ownership of the store, which keeps it serving after this returns;
  // the reset then runs the destructor.
  auto store = std::make_shared<XunleiObjectStore>(*tls);
  return ServedFake{Json{{"endpoint", store->endpoint()}}, [store]() mutable { store.reset(); }};
}});

// What `lumdra-fake store-sink [--tls CERT KEY]` starts: the store as a sink,
// its line naming the address and the endpoint an upload takes.
const bool sink_served = register_served_fake({"store-sink", TlsUse::optional, [](const TlsFiles* tls) {
  // `tls` may be null here, which the constructor accepts because `sink` is set.
  auto store = std::make_shared<XunleiObjectStore>(tls, ObjectStoreOptions{.sink = true});
  return ServedFake{Json{{"address", store->address()}, {"endpoint", store->endpoint()}},
                    [store]() mutable { store.reset(); }};
}});

}  // namespace

}  // namespace lumdra::fakes
