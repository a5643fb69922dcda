/*
 * Builds and sends one progress event; add() calls it with mutex_ held, so the counters it reads
 * and updates cannot change meanwhile.
 */
#include "http/downloads/download_progress.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra::http::chunked {

void ProgressReporter::send(Clock::time_point now) {
  DownloadProgress p;
  p.downloaded = downloaded_;
  if (size_fixed_ && total_ > 0) {
    p.total = total_;
    p.percentage = static_cast<double>(p.downloaded) / static_cast<double>(total_) * 100.0;
  } else {
    p.total = p.downloaded;
    p.percentage = 0.0;
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  p.speed = seconds > 0.0 ? static_cast<double>(p.downloaded) / seconds : 0.0;
  p.file_path = file_path_;
  try {
    sink_.emit(kProgressEvent, Json(p));
  } catch (...) {
    // A failed send does not concern the download.
  }
  // Both marks move even when emit() threw, so the next event waits until one is due again.
  sent_ = downloaded_;
  last_event_ = now;
}

}  // namespace lumdra::http::chunked
