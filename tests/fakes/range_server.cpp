/*
 * Serves a file of known size over HTTP and answers Range requests itself, so that a test can
 * order wrong, short, stalled or broken answers. For each request handle() copies the behaviour,
 * picks at most one fault for a GET, lets answer() set status and headers, and logs what was seen;
 * a plain file body then comes block by block from the provider that provide() installs, after
 * handle() has returned. Requests run on the library's worker threads, so behaviour and log share
 * a mutex and the counters are atomic. start() must fill Impl before listening begins.
 */
#include "fakes/range_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "fakes/server_thread.hpp"

namespace lumdra::fakes {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The whole text must be digits that fit 64 bits: "", "5a" and "-5" give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t n = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// "bytes=a-b" or "bytes=a-": first and last (none = to the end).
struct AskedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// "bytes=100-199" gives 100 and 199, "bytes=100-" leaves last empty. The suffix form "bytes=-5"
// and lists like "bytes=0-1,4-5" give nothing, and the request is then answered as if it had no
// range.
std::optional<AskedRange> parse_range(std::string_view value) {
  if (value.substr(0, 6) != "bytes=") return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  AskedRange r;
  const auto first = number(value.substr(0, dash));
  if (!first) return std::nullopt;
  r.first = *first;
  if (dash + 1 < value.size()) {
    r.last = number(value.substr(dash + 1));
    if (!r.last) return std::nullopt;
  }
  return r;
}

// The checksum gzip wants in its trailer, taken one byte at a time through a table built on first
// use.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Wraps the content in gzip without compressing, as stored deflate blocks of at most 65535 bytes,
// each led by a last-block flag, its length and the length's complement. 70000 bytes make blocks
// of 65535 and 4465, 70028 bytes in all with 10 of header, 2 * 5 of block heads and 8 of trailer.
std::string gzip_stored(std::string_view content) {
  std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
  std::size_t pos = 0;
  // Runs once even for empty content, because the stream needs a last block.
  do {
    const std::size_t n = std::min<std::size_t>(content.size() - pos, 65535);
    const bool last = pos + n == content.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(content.substr(pos, n));
    pos += n;
  } while (pos < content.size());
  put_le32(out, crc32(content));
  put_le32(out, static_cast<std::uint32_t>(content.size()));
  return out;
}

std::vector<std::string> RangeServer::Seen::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

struct RangeServer::Impl {
  std::uint64_t size = 0;
  ContentSource source;
  httplib::Server server;
  ServerThread listening;
  std::atomic<bool> stopping{false};

  std::atomic<int> gets_in_flight{0};
  std::atomic<int> peak_gets{0};

  mutable std::mutex mutex;
  Behaviour behaviour;        // guarded by mutex
  std::vector<Seen> seen;     // guarded by mutex

  std::string bytes(std::uint64_t offset, std::size_t n) const {
    std::string out(n, '\0');
    if (n > 0) source(offset, out.data(), n);
    return out;
  }

  // Pauses up to `d`, ending early when the server stops.
  void pause(std::chrono::milliseconds d) const {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stopping.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Serves [first, first + length) of the file as the body; `cut` bytes in,
  // either closes (close_after) or pauses (stall_after).
  // `busy` is held until the body has been sent.
  void provide(httplib::Response& res, std::uint64_t first, std::uint64_t length, std::optional<Fault> cut,
               std::chrono::milliseconds block_delay, const std::shared_ptr<void>& busy, bool chunked = false) {
    if (length == 0 && !chunked) {
      res.set_content("", "application/octet-stream");
      return;
    }
    // The flag is shared because copies of this callable must agree that the stall has already
    // happened; busy is captured so that the GET counts as in flight until they are gone.
    auto body = [this, first, length, cut, block_delay, chunked, busy, stalled = std::make_shared<bool>(false)](
                    std::size_t offset, httplib::DataSink& sink) {
      if (stopping.load()) return false;
      if (cut && offset >= cut->bytes) {
        // Returning false makes the library give up the response and drop the connection.
        if (cut->kind == Fault::Kind::close_after) return false;
        if (!*stalled) {
          *stalled = true;
          pause(cut->stall);
        }
      }
      // Chunked bodies have no stated length, so done() must mark their end.
      if (offset >= length) {
        if (chunked) sink.done();
        return true;
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - offset));
      // Ends the block exactly at the cut, so the next call starts there: a cut at 100000 turns
      // the first 262144-byte block into one of 100000.
      if (cut && offset < cut->bytes) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, cut->bytes - offset));
      if (block_delay.count() > 0) pause(block_delay);
      const std::string block = bytes(first + offset, n);
      return sink.write(block.data(), block.size());
    };
    if (chunked) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [body](std::size_t offset, httplib::DataSink& sink) { return body(offset, sink); });
    } else {
      res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return body(offset, sink);
                               });
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, never by the library.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string range_header = req.get_header_value("Range");

    Seen seen_now;
    seen_now.method = req.method;
    seen_now.range = range_header;
    seen_now.remote_port = req.remote_port;
    std::shared_ptr<void> busy;
    if (req.method == "GET") {
      const int now = gets_in_flight.fetch_add(1) + 1;
      // Raises the peak to now unless another thread has stored one as high; a failed exchange
      // reloads peak, so the test is made again.
      for (int peak = peak_gets.load(); now > peak && !peak_gets.compare_exchange_weak(peak, now);) {
      }
      // Only the deleter matters: the count drops when the last copy is gone, and the body
      // provider holds one.
      busy = std::shared_ptr<int>(new int(0), [this](int* p) {
        delete p;
        gets_in_flight.fetch_sub(1);
      });
    }
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      seen_now.headers.emplace_back(name, value);
    }

    Behaviour b;
    std::optional<Fault> fault;
    const auto asked = req.has_header("Range") ? parse_range(range_header) : std::nullopt;
    {
      std::lock_guard lock(mutex);
      b = behaviour;
      if (req.method == "GET") {
        // The first fault that fits wins. times 0 is spent and a negative one does not run out;
        // the count goes down in the shared behaviour, so a fault is used up across connections.
        for (auto& f : behaviour.faults) {
          if (f.times == 0) continue;
          if (f.range_start && (!asked || asked->first != *f.range_start)) continue;
          if (f.times > 0) --f.times;
          fault = f;
          break;
        }
      }
    }
    answer(req, res, b, asked, fault, busy);
    seen_now.status = res.status;
    std::lock_guard lock(mutex);
    seen.push_back(std::move(seen_now));
  }

  void answer(const httplib::Request& req, httplib::Response& res, const Behaviour& b,
              const std::optional<AskedRange>& asked, const std::optional<Fault>& fault,
              const std::shared_ptr<void>& busy) {
    // HEAD returns from this branch, so faults do not touch it. provide() only serves to state the
    // length, as the library sends no body for HEAD.
    if (req.method == "HEAD") {
      pause(b.head_delay);
      if (b.refuse_head) {
        res.status = 405;
        return;
      }
      res.status = 200;
      if (b.head_without_length || size == 0) {
        res.set_header("Content-Length", "0");
      } else {
        provide(res, 0, size, std::nullopt, {}, busy);
      }
      return;
    }
    if (fault && fault->kind == Fault::Kind::status) {
      res.status = fault->status;
      res.set_content("fault " + std::to_string(fault->status), "text/plain");
      return;
    }
    std::optional<Fault> cut;
    if (fault && (fault->kind == Fault::Kind::close_after || fault->kind == Fault::Kind::stall_after)) cut = fault;

    // A shifted answer to a GET without Range is a 206 from later than byte 0.
    const bool shifted_whole = !asked && fault && fault->kind == Fault::Kind::shifted_range;
    // Of the faults still open here, only a cut acts on a whole-file answer. With shifted_whole
    // the default range starts at 0: size 1000 shifted by 100 is answered as bytes 100-999/1000.
    if ((!asked || b.ignore_range) && !shifted_whole) {
      res.status = 200;
      const bool accepts_gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
      if (b.gzip && accepts_gzip) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip_stored(bytes(0, static_cast<std::size_t>(size))), "application/octet-stream");
        return;
      }
      provide(res, 0, size, cut, b.block_delay, busy, b.chunked_whole);
      return;
    }
    const AskedRange range = asked.value_or(AskedRange{});
    // An empty file ends up here too, so size - 1 below cannot wrap.
    if (range.first >= size) {
      res.status = b.past_end_status;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    std::uint64_t first = range.first;
    std::uint64_t last = std::min(range.last.value_or(size - 1), size - 1);
    std::uint64_t stated_total = size;
    bool with_range = true;
    bool chunked = false;
    std::uint64_t extra = 0;
    if (fault) {
      switch (fault->kind) {
        case Fault::Kind::short_answer:
          // For 0-99 and 10 bytes, last becomes 9.
          last = std::min(last, first + fault->bytes - 1);
          break;
        case Fault::Kind::shifted_range:
          // Held at last, so at least one byte is left: 100-199 shifted by 500 gives 199-199.
          first = std::min(first + fault->bytes, last);
          break;
        case Fault::Kind::no_content_range:
          with_range = false;
          break;
        case Fault::Kind::extra_bytes:
          // Chunked, so that no Content-Length gives the surplus away; the Content-Range still
          // ends at last.
          chunked = true;
          extra = fault->bytes;
          break;
        case Fault::Kind::wrong_total:
          stated_total = size + fault->bytes;
          break;
        default:
          break;
      }
    }
    res.status = 206;
    if (with_range) {
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          std::to_string(stated_total));
    }
    // The surplus comes from the file itself and stops at its end: 0-99 with 10 extra sends 110
    // bytes of a 1000-byte file, but 100 if the file has only 100.
    const std::uint64_t length = std::min(last - first + 1 + extra, size - first);
    provide(res, first, length, cut, b.block_delay, busy, chunked);
  }
};

namespace {
ContentSource from_memory(std::shared_ptr<const std::string> data) {
  return [data = std::move(data)](std::uint64_t offset, char* out, std::size_t n) {
    // No bounds check: the code in Impl asks only within the stated size.
    std::memcpy(out, data->data() + offset, n);
  };
}
}  // namespace

RangeServer::RangeServer(std::string content, Behaviour behaviour) {
  const std::uint64_t size = content.size();
  start(size, from_memory(std::make_shared<const std::string>(std::move(content))), std::move(behaviour), 32);
}

RangeServer::RangeServer(std::uint64_t size, ContentSource source, Behaviour behaviour, std::size_t threads) {
  start(size, std::move(source), std::move(behaviour), threads);
}

void RangeServer::start(std::uint64_t size, ContentSource source, Behaviour behaviour, std::size_t threads) {
  impl_ = std::make_unique<Impl>();
  impl_->size = size;
  impl_->source = std::move(source);
  impl_->behaviour = std::move(behaviour);
  // A kept-alive connection occupies a worker, so threads bounds how many connections are served
  // at once.
  impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  // Also receives HEAD, which the library routes to Get handlers.
  impl_->server.Get(".*", handler);
  impl_->server.set_keep_alive_max_count(1'000'000);
  port_ = impl_->listening.start(impl_->server);
}

RangeServer::~RangeServer() { stop(); }

void RangeServer::stop() {
  if (!impl_ || !impl_->listening.running()) return;
  // Set first, so that pauses and running bodies end early and the library's threads can finish.
  // Impl stays, so the log can still be read afterwards.
  impl_->stopping.store(true);
  impl_->listening.stop();
}

void RangeServer::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(impl_->mutex);
  impl_->behaviour = std::move(behaviour);
}

std::string RangeServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RangeServer::Seen> RangeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

int RangeServer::peak_concurrent_gets() const { return impl_->peak_gets.load(); }

// Counts by the start that was asked for, not the one served; a GET without Range is not counted,
// even for 0.
int RangeServer::gets_at(std::uint64_t start) const {
  std::lock_guard lock(impl_->mutex);
  int n = 0;
  for (const auto& s : impl_->seen) {
    if (s.method != "GET") continue;
    const auto r = parse_range(s.range);
    if (r && r->first == start) ++n;
  }
  return n;
}

}  // namespace lumdra::fakes
