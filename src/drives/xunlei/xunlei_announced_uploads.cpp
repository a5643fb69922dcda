/*
 * Holds three bounded tables in memory behind one mutex: file hashes by local path, announcements
 * by target, and finished targets. hash_for_upload fills the first and record_announcement the
 * second; announced_file joins them and answers when GCID and size agree. The caller can then
 * compare that answer with file_as_it_is through unchanged_since_announced. Completing a target
 * takes it out of the announcements, and announcing it again takes it out of the finished ones.
 */
#include "drives/xunlei/xunlei_announced_uploads.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "base/os_error.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::drives::xunlei {
namespace {

struct Announcement {
  std::string gcid;
  std::string size;
};

// One bounded map: re-recording a key moves it to the back of the order.
template <typename Value>
class RecentRecords {
 public:
  // Stamps the key with a new generation and queues it; an older queue entry of the same key stays
  // behind and is known as stale by its generation. Puts of A, B, A queue A1, B2, A3: on overflow
  // A1 is popped without effect because A now carries 3, and B is erased as the oldest.
  void put(const std::string& key, Value value) {
    auto& slot = records_[key];
    slot = {std::move(value), ++generation_};
    order_.emplace_back(key, generation_);
    while (records_.size() > kMaxAnnouncedRecords && !order_.empty()) {
      const auto [oldest, generation] = order_.front();
      order_.pop_front();
      if (const auto it = records_.find(oldest); it != records_.end() && it->second.second == generation) {
        records_.erase(it);
      }
    }
    // Entries left behind by re-recorded or removed keys.
    if (order_.size() > 2 * kMaxAnnouncedRecords) {
      // Runs from the 8193rd queue entry on. At most 4096 live keys have one current entry apiece,
      // so the sweep drops at least half and its cost is spread over thousands of puts.
      std::erase_if(order_, [&](const auto& entry) {
        const auto it = records_.find(entry.first);
        return it == records_.end() || it->second.second != entry.second;
      });
    }
  }
  // The pointer leads into the map and dies when the key is removed or evicted, so callers use it
  // while they still hold the mutex. Reading does not refresh a key's age.
  const Value* get(const std::string& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second.first;
  }
  // Leaves the queue entry behind; if the key is put again, the old entry's generation no longer
  // matches and cannot evict the new record.
  void remove(const std::string& key) { records_.erase(key); }

 private:
  std::map<std::string, std::pair<Value, std::uint64_t>> records_;
  std::deque<std::pair<std::string, std::uint64_t>> order_;
  std::uint64_t generation_ = 0;
};

class Announcements {
 public:
  void hashed(const std::string& path, FileGcid file) {
    std::lock_guard lock(mutex_);
    hashed_.put(path, std::move(file));
  }
  void announced(const std::string& target, Announcement announcement) {
    std::lock_guard lock(mutex_);
    // Both tables change under one lock, so no reader sees a target as announced and completed at
    // once.
    completed_.remove(target);
    announced_.put(target, std::move(announcement));
  }
  void completed(const std::string& target) {
    std::lock_guard lock(mutex_);
    announced_.remove(target);
    completed_.put(target, true);
  }
  bool done(const std::string& target) const {
    std::lock_guard lock(mutex_);
    return completed_.get(target) != nullptr;
  }
  bool knows(const std::string& target) const {
    std::lock_guard lock(mutex_);
    return announced_.get(target) != nullptr;
  }
  std::optional<AnnouncedFile> file(const std::string& target, const std::string& path) const {
    std::lock_guard lock(mutex_);
    const Announcement* announcement = announced_.get(target);
    const FileGcid* hashed = hashed_.get(path);
    // A path hashed again after an edit holds another GCID, so the older announcement stops
    // matching even when the size is the same.
    if (!announcement || !hashed || hashed->gcid != announcement->gcid || hashed->size != announcement->size) {
      return std::nullopt;
    }
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(hashed->size.data(), hashed->size.data() + hashed->size.size(), size);
    // The whole text must be a number: "12x" or an empty text gives nullopt, not a partly read
    // size.
    if (error != std::errc() || end != hashed->size.data() + hashed->size.size()) return std::nullopt;
    // The time comes from the hash record, since the announcement carries none.
    return AnnouncedFile{size, hashed->mtime_ns};
  }
  void forget(const std::string& target) {
    std::lock_guard lock(mutex_);
    announced_.remove(target);
  }

 private:
  mutable std::mutex mutex_;
  RecentRecords<FileGcid> hashed_;
  RecentRecords<Announcement> announced_;
  RecentRecords<bool> completed_;
};

Announcements& announcements() {
  static Announcements records;
  return records;
}

}  // namespace

Result<FileGcid> hash_for_upload(const std::string& path) {
  auto hashed = read_file_gcid(path);
  // A failed hash leaves an earlier record of the same path in place.
  if (hashed.ok()) announcements().hashed(path, *hashed);
  return hashed;
}

void record_announcement(const std::string& target, const std::string& gcid, const std::string& size) {
  announcements().announced(target, {gcid, size});
}

bool is_announced(const std::string& target) { return announcements().knows(target); }

std::optional<AnnouncedFile> announced_file(const std::string& target, const std::string& path) {
  return announcements().file(target, path);
}

void forget_announcement(const std::string& target) { announcements().forget(target); }

void record_completed_upload(const std::string& target) { announcements().completed(target); }

bool upload_completed(const std::string& target) { return announcements().done(target); }

// Targets are compared as plain text, so announcing and looking up must pass the three parts
// spelled alike.
std::string oss_target(std::string_view endpoint, std::string_view bucket, std::string_view key) {
  return std::string(endpoint) + "/" + std::string(bucket) + "/" + std::string(key);
}

// The size is compared first because its message can show both numbers; a rewrite of equal length
// is left to the modification time.
Result<bool> unchanged_since_announced(const AnnouncedFile& announced, std::uint64_t size, std::int64_t mtime_ns) {
  if (size != announced.size) {
    return fail("文件在建文件后已改变（建文件时 " + std::to_string(announced.size) + " 字节，现在 " +
                std::to_string(size) + " 字节），请重新上传");
  }
  if (mtime_ns != announced.mtime_ns) return fail("文件在建文件后已被修改（修改时间已变），请重新上传");
  return true;
}

Result<AnnouncedFile> file_as_it_is(const std::string& path) {
  const std::optional<std::string> target = platform::shown_path_target(path);
  struct stat st {};
  if (!target || ::stat(target->c_str(), &st) != 0) return fail("读取文件信息失败: " + path_error_text(path, errno));
  // The same nanosecond formula as in read_file_gcid, since the two values are compared for
  // equality: 5 s and 7 ns give 5000000007.
  return AnnouncedFile{static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace lumdra::drives::xunlei
