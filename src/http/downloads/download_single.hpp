// Downloader, single stream: one GET streamed into a local file, sending
// exactly the headers its caller gives. With an event sink it also sends
// "download-progress" events (at most one per interval, plus one when the
// announced length is reached).
//
// A compressed answer is decoded by its Content-Encoding before it is
// written, so the file holds the content itself; the progress total is then
// 0, as the decoded length is not known in advance. Small pieces of the body
// are gathered and written `write_buffer` bytes at a time, large ones as they
// come (`downloaded` counts bytes written). The file is created only for a 2xx answer, under a temporary
// name beside the target that is renamed onto it once the body is complete;
// a failed transfer removes it and leaves the target as it was. Caller
// headers with an unusable name or value fail the call before anything is
// sent. Blocks the calling thread; events are sent from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http/curl_client.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::http {

struct SingleStreamOptions {
  std::chrono::milliseconds request_timeout{300'000};
  std::chrono::milliseconds progress_interval{500};
  std::size_t write_buffer = 1u << 20;      // bytes gathered per write
  std::size_t receive_buffer = 1u << 20;    // curl's receive buffer
};

// `events` null: no progress and no progress log lines.
Result<bool> download_single(runtime::EventSink* events, const std::string& url, const std::string& file_path,
                             const std::vector<Header>& headers, const SingleStreamOptions& options = {});

}  // namespace lumdra::http
