// One recursive pass over a local folder, listing every file with the
// drive-side folder it belongs in. Used by the folder-upload commands, which
// run it on the blocking pool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::platform {

struct WalkEntry {
  // The file's full local path: the walked path joined with the entry names.
  std::string path;
  // The walked folder's own name, then "/" and the name of each sub-folder
  // level. The name is "upload" when the walked path does not end in a
  // plain, valid UTF-8 name (for example "/" or "a/..").
  std::string dir_name;
};

// Writes exactly {"path", "dirName"}.
void to_json(Json& j, const WalkEntry& entry);

// The most files one walk lists.
inline constexpr std::size_t kMaxWalkEntries = 1'000'000;

// Lists the files under `dir` in depth-first enumeration order (no sorting):
// a sub-folder's files come where the sub-folder was met. Links are followed,
// but each real folder (device and inode) is entered once: a second link to
// a folder already walked, or a link cycle, adds nothing. Dangling links,
// devices and the like are skipped; empty folders add nothing. `dir` is
// taken as a listing shows it (shown_path_target). Paths are written in
// their marked form (utf8::to_marked: a name that is not valid UTF-8 keeps
// its bad bytes in hex), so two names that differ only there stay two
// entries and no entry shows as another; each opens the file it lists with
// open_shown_path. Folders are entered by descriptor, one held per level
// and each folder's names read when it is entered, so a tree deeper than
// the longest path the system takes is walked whole. Iterative, with memory
// that grows with the files listed and the depth, not with their product.
//
// All or nothing: a folder that cannot be opened fails with
// "读取目录失败: {cause}", followed by ": " and the folder's path for a
// sub-folder (and for any folder when the process is out of descriptors);
// an entry that cannot be looked up fails with the cause alone; a walk that
// meets more than `max_entries` files fails with
// "读取目录失败: 文件数超过上限 {max_entries}". Blocking; safe to run
// several at once.
Result<std::vector<WalkEntry>> walk_local_dir(const std::string& dir, std::size_t max_entries = kMaxWalkEntries);

// Opens `path` as open(2) does with `flags` (O_CLOEXEC is the caller's to
// give). A path longer than the system takes is opened as the walk enters
// folders: one folder at a time, each relative to the one before. The
// descriptor, or -1 with errno set.
int open_walked_path(const std::string& path, int flags);

}  // namespace lumdra::platform
