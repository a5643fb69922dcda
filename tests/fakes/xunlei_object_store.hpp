// A loopback fake of the object store behind Xunlei uploads, over TLS: the
// multipart protocol (initiate, parts, complete) and the form upload
// (PostObject). Every multipart request must carry a Date and the header
// signature of the one access key it knows (wrong ones answer 403
// SignatureDoesNotMatch); objects are assembled from the parts named in the
// completion, in its order, and kept by key. Connections stay open between
// requests (keep-alive without a request limit).
//
// As a sink (for benchmarks) it speaks TLS or plain HTTP, takes any signature
// and any upload id (a PUT without partNumber is a whole object), reads each
// part as it arrives keeping only its size and MD5 (objects() stays empty;
// form uploads are refused), and answers GET /__fake/received with
// {"connections": N, "bytes": N}: the connections first seen and the body
// bytes received since the previous ask.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/account_fakes.hpp"
#include "fakes/recorded_request.hpp"

namespace lumdra::fakes {

struct ObjectStoreOptions {
  std::string access_key_id = "AKID-test";
  std::string access_key_secret = "secret-test";
  std::string security_token = "sts-token";
  bool sink = false;
};

class XunleiObjectStore {
 public:
  XunleiObjectStore(const TlsFiles& tls, ObjectStoreOptions options = {});
  // tls nullptr: plain HTTP (a sink only).
  XunleiObjectStore(const TlsFiles* tls, ObjectStoreOptions options);
  ~XunleiObjectStore();
  XunleiObjectStore(const XunleiObjectStore&) = delete;
  XunleiObjectStore& operator=(const XunleiObjectStore&) = delete;

  int port() const;
  // "https://localhost:<port>", or "http://127.0.0.1:<port>" over plain HTTP.
  std::string address() const;
  // The endpoint an upload names: "localhost:<port>"; a bucket "b" is then
  // reached at b.localhost.
  std::string endpoint() const;

  // Their bodies only for the completion and form requests (body_size for all).
  std::vector<RecordedRequest> requests() const;
  // How many connections the requests so far came over.
  std::size_t connections() const;
  std::map<std::string, std::string> objects() const;  // "/bucket/key" -> bytes
  // The form fields of each PostObject, in arrival order.
  std::vector<std::map<std::string, std::string>> forms() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumdra::fakes
