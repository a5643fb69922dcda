// Downloader, chunked: one URL fetched as byte ranges by a bounded set of
// workers, each range written at its own offset of one local file, progress
// sent as "download-progress" window events, cancellation by download id.
//
// The file is complete when the command resolves true; on every failure and
// on cancellation it is removed. A ranged answer is written only when it
// matches its part exactly (download_plan.hpp). With a known size every
// part must come back whole; with an unknown size the plan grows while the
// file goes on, and the parts that came back must form one unbroken file.
//
// Threads: the command body blocks its caller's thread; it runs its own
// worker threads (min(maxWorkers, parts)) and one cancel watcher, all joined
// before it returns. Events are sent from the worker threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc/command_env.hpp"
#include "ipc/mediator.hpp"
#include "base/result.hpp"
#include "http/curl_client.hpp"
#include "http/download_plan.hpp"

namespace lumdra::http {

struct ChunkedRequest {
  std::string url;
  std::string file_path;  // also the `file_path` of every event
  std::vector<Header> headers;  // caller's, on top of the base set
  std::optional<std::uint64_t> expected_size;  // 0 or none: ask with HEAD
  std::optional<std::size_t> max_workers;      // none: 16; 0 counts as 1
  std::optional<std::string> download_id;      // for cancel_download
};

// Waits and sizes; the defaults are the command's.
struct ChunkedOptions {
  std::uint64_t part_size = kPartSize;
  std::size_t dynamic_parts = kDynamicParts;  // parts added at a time when the size is unknown
  int attempts = 3;                           // per part
  std::chrono::milliseconds retry_wait{1000};
  std::chrono::milliseconds request_timeout{300'000};
  // A worker sends an event when this long has passed since its previous
  // one, when it has written `progress_bytes` since then, or when it has
  // just finished its part.
  std::chrono::milliseconds progress_interval{500};
  std::uint64_t progress_bytes = 1ull << 20;
};

Result<bool> download_chunked(ipc::Mediator& events, const ChunkedRequest& request,
                              const ChunkedOptions& options = {});

// Command `download_file_chunked`.
Result<bool> download_file_chunked(ipc::CommandEnv& env, const std::string& url, const std::string& file_path,
                                   const std::optional<std::map<std::string, std::string>>& headers,
                                   std::optional<std::uint64_t> expected_size,
                                   std::optional<std::size_t> max_workers,
                                   const std::optional<std::string>& download_id);

// Command `cancel_download`: true when a running download of that id was
// told to stop. An id is known from the moment its command starts.
bool cancel_download(const std::string& download_id);

}  // namespace lumdra::http
