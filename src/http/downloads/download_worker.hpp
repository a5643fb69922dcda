// The workers of one chunked download (download_chunked.hpp): what they
// share, what each keeps from part to part, and the loop body that fetches
// one part with its retries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/curl_client.hpp"
#include "http/downloads/download_chunked.hpp"
#include "http/downloads/download_parts.hpp"
#include "http/downloads/download_progress.hpp"
#include "http/downloads/download_registry.hpp"
#include "http/downloads/download_writer.hpp"

namespace lumdra::http::chunked {

inline constexpr const char* kCancelled = "已取消";

// Shared by the workers of one download.
struct Context {
  Context(const ChunkedOptions& options, const ChunkedRequest& req, std::string write_path,
          std::vector<Header> headers, CancelSignal& cancel, PartManager& parts, ProgressReporter& progress)
      : options(options), url(req.url), write_path(std::move(write_path)), headers(std::move(headers)),
        cancel(cancel), parts(parts), progress(progress) {}

  const ChunkedOptions& options;
  const std::string& url;
  const std::string write_path;  // the temporary file
  const std::vector<Header> headers;
  bool size_fixed = false;
  std::uint64_t total = 0;   // the size in fixed-size mode
  bool single_part = false;  // the plan is one part from offset 0
  CancelSignal& cancel;
  PartManager& parts;
  ProgressReporter& progress;
  FileWriter writer;  // every write into the file

  bool stopping() const { return cancel.cancelled() || parts.aborted(); }
};

// What a worker keeps from part to part: its connection and its write
// buffer. Small pieces are gathered; a piece of a quarter of the buffer or
// more, arriving when nothing is gathered, is written as it is.
struct Worker {
  explicit Worker(std::size_t capacity)
      : capacity(std::max<std::size_t>(capacity, 1)), direct_min(std::max<std::size_t>(this->capacity / 4, 1)),
        buffer(std::make_unique_for_overwrite<char[]>(this->capacity)) {}
  ConnectionPool pool;
  std::size_t capacity;
  std::size_t direct_min;
  std::unique_ptr<char[]> buffer;
};

// Fetches part `index` into the file, retrying as the options allow.
PartOutcome run_part(Context& ctx, Worker& worker, std::size_t index);

}  // namespace lumdra::http::chunked
