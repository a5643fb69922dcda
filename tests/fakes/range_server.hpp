// A loopback HTTP server for one file that answers byte ranges the way a
// drive's download host does, with switchable faults: HEAD refused, Range
// ignored, a status past the end, answers that fail a number of times, close
// mid-body, stall, or do not match the range asked for. Every request is
// recorded. Many connections are served at once.
//
// Range handling: "bytes=a-b" and "bytes=a-" are answered with 206 and
// "Content-Range: bytes a-last/size"; a start at or past the end gets the
// past-end status with "Content-Range: bytes */size"; no Range gets 200 and
// the whole file. Connections are kept alive for any number of requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumdra::fakes {

// Fills `out` with `size` bytes of the file, starting at `offset`.
using ContentSource = std::function<void(std::uint64_t offset, char* out, std::size_t size)>;

struct RangeFault {
  enum class Kind {
    status,            // answer `status` with a short text body
    close_after,       // send the head and `bytes` bytes of the body, then close
    stall_after,       // send the head and `bytes` bytes, then nothing for `stall`
    short_answer,      // 206 with only `bytes` bytes, Content-Range saying so
    shifted_range,     // 206 starting `bytes` bytes later than asked (than byte 0 without Range)
    no_content_range,  // 206 without Content-Range
    extra_bytes,       // 206 with `bytes` more bytes than the range, no Content-Length
    wrong_total,       // 206 whose Content-Range states the size plus `bytes`
  };
  Kind kind = Kind::status;
  std::optional<std::uint64_t> range_start;  // GETs whose Range starts here; none: every GET
  int times = -1;                            // matching GETs it affects; -1: all
  int status = 500;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds stall{0};
};

struct RangeBehaviour {
  bool refuse_head = false;         // HEAD gets 405
  bool head_without_length = false; // HEAD gets 200 with Content-Length 0
  bool ignore_range = false;        // every GET gets 200 and the whole file
  int past_end_status = 416;
  bool gzip = false;                // whole-file GETs go gzip-encoded when gzip is accepted
  bool chunked_whole = false;       // whole-file GETs go chunked, without Content-Length
  std::chrono::milliseconds head_delay{0};   // pause before answering HEAD
  std::chrono::milliseconds block_delay{0};  // pause before each body block (a slow link)
  std::vector<RangeFault> faults;
};

class RangeServer {
 public:
  using Fault = RangeFault;
  using Behaviour = RangeBehaviour;

  struct Seen {
    std::string method;
    std::string range;  // the Range header, "" when absent
    std::vector<std::pair<std::string, std::string>> headers;  // equal names in arrival order
    int status = 0;
    int remote_port = 0;  // tells the client's connections apart

    // Every value of that header (ASCII case-insensitive), in arrival order.
    std::vector<std::string> values(std::string_view name) const;
  };

  explicit RangeServer(std::string content, Behaviour behaviour = {});
  RangeServer(std::uint64_t size, ContentSource source, Behaviour behaviour = {}, std::size_t threads = 64);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  void set_behaviour(Behaviour behaviour);
  int port() const { return port_; }
  std::string url(std::string_view path = "/file.bin") const;
  std::vector<Seen> requests() const;
  // GET requests whose Range starts at `start`.
  int gets_at(std::uint64_t start) const;
  // The most GET answers in progress at one time (from the request until
  // the body is sent).
  int peak_concurrent_gets() const;
  void stop();

 private:
  void start(std::uint64_t size, ContentSource source, Behaviour behaviour, std::size_t threads);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The content as it travels gzip-encoded (stored blocks, no compression).
std::string gzip_stored(std::string_view content);

}  // namespace lumdra::fakes
