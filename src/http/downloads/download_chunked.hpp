// Downloader, chunked: one URL fetched as byte ranges by a bounded set of
// workers, each range written at its own offset of one local file, progress
// sent as "download-progress" window events, cancellation by download id.
//
// The file is written under a temporary name beside the target
// ("<target>.<8 hex>.part") and renamed onto the target when complete, so
// the target's name only ever holds a whole file; on every failure and on
// cancellation the temporary file is removed and a file already at the
// target stays as it was. A ranged answer is written only when it matches
// its part exactly (download_plan.hpp). With a known size every part must
// come back whole; with an unknown size the plan grows while the file goes
// on, and the parts that came back must form one unbroken file (a server
// that ignores ranges is seen on its first 200: that answer is the file).
// An unknown-size file is empty only when a 416 says so ("bytes */0").
//
// A first part that the link refuses outright (a status other than 408,
// 429, 502, 503 or 504, a connection refused or closed without an answer, a
// redirect loop) ends the download at once with "下载失败：{the part's
// error}": no part is tried again and the running ones stop. Other failures
// of a part are retried.
//
// Sizes: a stated size above max_download_size() is refused ("文件大小超出
// 上限: …"); workers are clamped to 1–64.
//
// Writes: each worker gathers small pieces of the body (curl hands it over
// 16 KiB at a time) into a buffer of its own and writes it with one pwrite
// per `write_buffer` bytes (a piece of a quarter of that or more goes
// straight from curl's buffer); every write is done by one writer thread of
// the download while the worker waits. The gathering copy bypasses the
// worker's cache (copy_for_handoff): the writer reads the buffer next. A
// worker keeps its connection for its next part.
//
// Part sizes: with a known size above `part_size`, parts are cut as they are
// handed out: a worker's first part is `part_size` long; later each takes
// its share of what no part holds yet, at most `part_span_seconds` of its
// connection's measured speed, between `part_size` and `part_max`
// (download_plan.hpp), so a fast connection gets long parts and few
// requests, a throttled one parts of about a second. Otherwise parts are
// `part_size` long.
//
// The last parts: with a known size, a worker that finds every byte handed
// out takes over the unreceived tail of the running part with the most time
// left, as much as lets both end together by their measured speeds
// (download_parts.hpp), so every connection stays busy to the end.
// The cut part stops reading where its bytes now end (its connection is
// closed: the rest of that answer is not wanted); the piece taken over is a
// part of its own, with its own range request and retries.
//
// Progress: one emitter for the download. `downloaded` counts each part's
// bytes once (a retried part adds only what goes beyond its earlier
// attempts), so events never go backwards, never pass the size, and the last
// one shows the whole file. Events are sent in order from the worker
// threads, one at a time.
//
// Threads: the command body blocks its caller's thread; it runs its own
// worker threads (min(workers, parts), or every worker when parts may be
// taken over), one writer and one cancel watcher,
// all joined before it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc/command_env.hpp"
#include "base/result.hpp"
#include "http/curl_client.hpp"
#include "http/downloads/download_plan.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::http {

struct ChunkedRequest {
  std::string url;
  std::string file_path;  // also the `file_path` of every event
  std::vector<Header> headers;  // caller's, on top of the base set
  std::optional<std::uint64_t> expected_size;  // 0 or none: ask with HEAD
  std::optional<std::size_t> max_workers;      // none: 16; clamped to 1–64
  std::optional<std::string> download_id;      // for cancel_download
};

// Waits and sizes; the defaults are the command's.
struct ChunkedOptions {
  std::uint64_t part_size = kPartSize;  // the parts of an unknown size; the least of a known one
  std::uint64_t part_max = 256ull << 20;  // 0: a known size in parts of part_size
  double part_span_seconds = 1;  // of a connection's measured speed per part; 0: shares alone
  std::size_t dynamic_parts = kDynamicParts;  // parts added at a time when the size is unknown
  int attempts = 3;                           // per part
  std::chrono::milliseconds retry_wait{1000};
  std::chrono::milliseconds request_timeout{300'000};
  // An event follows a write when this long has passed since the previous
  // event, when `progress_bytes` were written since then, or when a part has
  // just finished.
  std::chrono::milliseconds progress_interval{500};
  std::uint64_t progress_bytes = 1ull << 20;
  std::size_t write_buffer = 1u << 20;     // bytes a worker gathers per write
  // curl's receive buffer per transfer: larger reads, and fewer of them
  // (and of window updates) per byte.
  std::size_t receive_buffer = 512u << 10;
  // With a known size, a worker left without a part takes over the second
  // half of what a running part has still to receive, when each half is at
  // least this long (0: never).
  std::uint64_t steal_min = 1u << 20;
};

inline constexpr std::size_t kMaxWorkers = 64;

Result<bool> download_chunked(runtime::EventSink& events, const ChunkedRequest& request,
                              const ChunkedOptions& options = {});

// Command `download_file_chunked`: events go through the env's mediator.
Result<bool> download_file_chunked(ipc::CommandEnv& env, const std::string& url, const std::string& file_path,
                                   const std::optional<std::map<std::string, std::string>>& headers,
                                   std::optional<std::uint64_t> expected_size,
                                   std::optional<std::size_t> max_workers,
                                   const std::optional<std::string>& download_id);

// Command `cancel_download`: true when a running download of that id was
// told to stop. An id is known from the moment its command starts.
bool cancel_download(const std::string& download_id);

}  // namespace lumdra::http
