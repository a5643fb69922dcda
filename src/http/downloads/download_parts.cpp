/*
 * Works out the length of an unknown-size download by walking its parts in file order, failing
 * when they leave a gap or contradict the size the server stated.
 */
#include "http/downloads/download_parts.hpp"

namespace lumdra::http::chunked {

Result<std::uint64_t> dynamic_file_size(const std::vector<PartManager::Slot>& slots, bool whole_file) {
  if (whole_file) {
    const PartOutcome& first = slots.front().outcome;
    if (!first.whole_file) return fail("下载失败：服务器对分片请求的回应前后不一（部分忽略 Range），已删除损坏文件");
    return first.written;
  }
  std::uint64_t size = 0;
  bool ended = false;
  std::optional<std::uint64_t> stated;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const PartOutcome& o = slots[i].outcome;
    // Read before the end check, so a part past the end still supplies the total; the last one
    // stated wins.
    if (o.total) stated = o.total;
    if (ended) {
      if (o.written > 0) {
        return fail("下载失败：分片 " + str(i + 1) + " 位于文件结尾之后却含有数据，已删除损坏文件");
      }
      continue;
    }
    size += o.written;
    // With parts of 100 bytes, 100, 40, 0 gives 140, while 100, 40, 5 fails on the third part.
    if (o.written < slots[i].part.length()) ended = true;
  }
  // When even the last part is full, the end was never seen and more bytes may follow.
  if (!ended) return fail("下载失败：文件超出可下载的范围，已删除损坏文件");
  // Nothing came back: only a 416 stating a size of 0 shows the file is empty.
  if (size == 0 && !(slots.front().outcome.past_end && slots.front().outcome.total == std::uint64_t{0})) {
    return fail("下载失败：服务器拒绝了所有分片请求，未收到任何数据，已删除损坏文件");
  }
  if (stated && *stated != size) {
    return fail("下载失败：文件不完整（已写入 " + str(size) + " 字节，应为 " + str(*stated) +
                " 字节），已删除损坏文件");
  }
  return size;
}

}  // namespace lumdra::http::chunked
