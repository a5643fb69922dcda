// Downloader, one range into a part file: fetches exactly
// [offset, offset + length − 1] of a URL, writes it to a fresh file and
// feeds the same bytes to a hash session (HashSessionRegistry), so that
// consecutive ranges fed in file order hash the whole file.
//
// Nothing is written or hashed unless the answer is exactly that range: a
// 206 whose Content-Range is the range, or a 200 of exactly `length` bytes
// when offset is 0; and the body is exactly `length` bytes. The range is
// held in memory while it is fetched. On any failure the part file is
// removed and the session is not fed. Blocks the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http/curl_client.hpp"

namespace lumdra::http {

struct RangeFileOptions {
  std::chrono::milliseconds request_timeout{300'000};
};

// `headers` are sent after "Range", each as its own line; one with an
// unusable name or value fails the call before anything is sent. An empty
// `hash_id` hashes nothing.
Result<void> download_range(const std::string& url, const std::vector<Header>& headers, std::uint64_t offset,
                            std::uint64_t length, const std::string& file_path, const std::string& hash_id,
                            const RangeFileOptions& options = {});

// Command `download_range_to_file`.
Result<void> download_range_to_file(const std::string& url, const std::map<std::string, std::string>& headers,
                                    std::uint64_t offset, std::uint64_t length, const std::string& file_path,
                                    const std::string& hash_id);

}  // namespace lumdra::http
