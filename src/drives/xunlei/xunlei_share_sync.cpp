/*
 * Copies into a drive folder what a share holds beyond the ids the caller already knows. It first
 * walks the whole share into a flat list, then takes the unknown items from shallow to deep, finds
 * or makes the matching drive folder and restores each item whose name is not there yet. A folder
 * restored whole covers its contents, so these need no request of their own. SyncRun caches the
 * drive folder for each share path during a run. A failure during the walk rejects, while a later
 * one returns a record of what was already done.
 */
#include "drives/xunlei/xunlei_share_sync.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_files.hpp"
#include "drives/xunlei/xunlei_requests.hpp"
#include "drives/xunlei/xunlei_share_saving.hpp"

namespace lumdra::drives::xunlei {
namespace {

constexpr std::size_t kSyncExcerptChars = 160;

struct ShareSyncItem {
  // This is the share's id for the entry; the restored copy in the drive is looked up by name
  // afterwards to learn its own id.
  std::string id;
  std::string name;
  std::string path;  // "" or "A/B/": the share folder that holds the item
  bool is_folder = false;

  std::string full_path() const { return path + name; }
  // Ends in "/" so that it can serve as the `path` of the children, as the cache key in SyncRun
  // and as a prefix test in which "A/" does not match "AB/x".
  std::string prefix() const { return path + name + "/"; }
};

bool is_folder_kind(const Json& file) { return json_string_field(file, "kind").find("folder") != std::string::npos; }

SyncShareResult error_result(std::string message) {
  SyncShareResult result;
  result.message = std::move(message);
  result.sync_type = "error";
  return result;
}

// Name -> id of a folder's entries (the first listed keeps a name).
Result<std::map<std::string, std::string>> names_in(const DriveAuth& auth, const std::string& folder_id,
                                                    bool folders_only) {
  auto files = drive_folder_files(auth, folder_id);
  if (!files.ok()) return std::move(files).take_error();
  std::map<std::string, std::string> names;
  for (const auto& file : *files) {
    if (folders_only && !is_folder_kind(file)) continue;
    std::string name = json_string_field(file, "name");
    std::string id = json_string_field(file, "id");
    // emplace leaves an existing key alone, which is what makes the first entry win. Entries
    // lacking a name or an id are skipped, since they could be neither matched nor entered.
    if (!name.empty() && !id.empty()) names.emplace(std::move(name), std::move(id));
  }
  return names;
}

// Maps share paths to drive folder ids for one run. `auth_` is a reference, so the DriveAuth must
// outlive the object.
class SyncRun {
 public:
  SyncRun(const DriveAuth& auth, std::string target) : auth_(auth), target_(std::move(target)) {}

  // The drive folder that mirrors share path `path` below the target,
  // made where missing.
  Result<std::string> resolve_target_folder(const std::string& path) {
    if (path.empty()) return target_;
    if (const auto hit = cache_.find(path); hit != cache_.end()) return hit->second;
    std::string current = target_;
    std::string so_far;
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Goes down one name at a time. For "A/B/" the trimmed rest is "A/B": first name "A" with key
    // "A/", then name "B" with key "A/B/". Cached levels cost no request, and `current` is the
    // parent for the next level.
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      so_far = so_far.empty() ? name : so_far + "/" + name;
      const std::string key = so_far + "/";
      if (const auto hit = cache_.find(key); hit != cache_.end()) {
        current = hit->second;
        continue;
      }
      // Only folders are considered, so a file with the same name is not mistaken for the parent.
      auto folders = names_in(auth_, current, true);
      if (!folders.ok()) return std::move(folders).take_error();
      if (const auto found = folders->find(name); found != folders->end()) {
        current = found->second;
      } else {
        auto made = mkdir(auth_.env, auth_.access_token, "wdi10." + auth_.device_id, current, name);
        if (!made.ok()) return std::move(made).take_error();
        // mkdir can also come back ok with a record that reports no success, so both have to be
        // checked before `id` is used.
        if (!made->success) return fail(made->message.value_or("新建文件夹失败"));
        current = made->id;
      }
      cache_[key] = current;
    }
    return current;
  }

  // `key` needs the trailing slash, as prefix() gives it, or the lookups above will not find it.
  void remember(const std::string& key, const std::string& id) { cache_[key] = id; }

 private:
  const DriveAuth& auth_;
  std::string target_;
  std::map<std::string, std::string> cache_;  // "A/B/" -> drive folder id
};

}  // namespace

void to_json(Json& j, const SyncShareResult& r) {
  Json files = Json::array();
  for (const auto& f : r.new_files) files.push_back(Json{{"id", f.id}, {"name", f.name}});
  j = Json{{"success", r.success},
           {"message", r.message ? Json(*r.message) : Json()},
           {"sync_type", r.sync_type},
           {"new_count", r.new_count},
           {"all_source_ids", r.all_source_ids},
           {"new_files", std::move(files)}};
}

Result<SyncShareResult> sync_share(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                   const std::string& share_url, const std::string& pass_code,
                                   const std::string& parent_id, const std::vector<std::string>& known_ids,
                                   const std::string& share_parent_id) {
  const std::string share_id = share_id_from_url(share_url);
  if (share_id.empty()) return error_result(std::string(kInvalidShareLink));
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  const std::string code = effective_pass_code(pass_code, share_url);

  auto info = request_share_info(auth, share_id, code);
  if (!info.ok()) return std::move(info).take_error();
  std::string start = share_parent_id;
  // A share made of a single folder is entered at once, so its contents land directly in the
  // target. For a share holding only "Show" with "e1" inside, "e1" gets the path "" rather than
  // "Show/", and "Show" itself is not listed as an item.
  if (start.empty() && info->files.size() == 1 && is_folder_kind(info->files[0])) {
    start = json_string_field(info->files[0], "id");
  }

  // The walk, depth first.
  std::vector<ShareSyncItem> items;
  // Pairs of share folder id and path prefix; an empty id stands for the top level, which
  // request_share_info has already read in full.
  std::vector<std::pair<std::string, std::string>> stack = {{start, ""}};
  while (!stack.empty()) {
    // A copy, not a reference: pop_back destroys the element, and folders pushed further down
    // could move the storage.
    const auto [folder, path] = stack.back();
    stack.pop_back();
    std::vector<Json> files;
    if (folder.empty()) {
      files = info->files;
    } else {
      auto read = share_folder_files(auth, share_id, code, info->pass_code_token, folder);
      if (!read.ok()) return std::move(read).take_error();
      files = std::move(*read);
    }
    for (const auto& file : files) {
      ShareSyncItem item{json_string_field(file, "id"), json_string_field(file, "name"), path, is_folder_kind(file)};
      if (item.id.empty() || item.name.empty()) continue;
      // Known folders are entered too, so new files inside them are found. The push must come
      // before the move below, which empties `item`.
      if (item.is_folder) stack.emplace_back(item.id, item.prefix());
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return error_result(info->error_text);

  SyncShareResult result;
  for (const auto& item : items) result.all_source_ids.push_back(item.id);
  const std::set<std::string> known(known_ids.begin(), known_ids.end());
  // Pointers into `items`, which must not grow or be reordered from here on.
  std::vector<const ShareSyncItem*> fresh;
  for (const auto& item : items) {
    if (!known.contains(item.id)) fresh.push_back(&item);
  }
  result.success = true;
  result.sync_type = "no_update";
  if (fresh.empty()) return result;
  // Depth is the number of slashes in `path`: "" is 0, "A/B/" is 2. Folders therefore come before
  // their contents, and a new folder can be restored in one request instead of being made empty
  // and filled file by file. The stable sort keeps walk order within a depth.
  std::stable_sort(fresh.begin(), fresh.end(), [](const ShareSyncItem* a, const ShareSyncItem* b) {
    return std::count(a->path.begin(), a->path.end(), '/') < std::count(b->path.begin(), b->path.end(), '/');
  });

  SyncRun run(auth, parent_id);
  std::set<std::string> handled;
  std::vector<std::string> saved_folders;  // prefixes of folders saved whole
  const auto inside_saved = [&](const ShareSyncItem& item) {
    const std::string full = item.full_path();
    return std::any_of(saved_folders.begin(), saved_folders.end(),
                       [&](const std::string& prefix) { return full.starts_with(prefix); });
  };
  // A failure after the walk keeps what was done so far in the record.
  const auto stop = [&](std::string message) {
    SyncShareResult failed = error_result(std::move(message));
    failed.new_count = result.new_count;
    failed.new_files = result.new_files;
    // Lists only ids that are dealt with. Passing this list back as `known_ids` leaves the
    // remaining items unknown, so the next run tries them again.
    for (const auto& item : items) {
      if (known.contains(item.id) || handled.contains(item.id) || inside_saved(item)) {
        failed.all_source_ids.push_back(item.id);
      }
    }
    return failed;
  };

  for (const ShareSyncItem* item : fresh) {
    if (inside_saved(*item)) {
      handled.insert(item->id);
      continue;
    }
    auto target = run.resolve_target_folder(item->path);
    if (!target.ok()) return stop(target.error());
    // Listed anew for each item, files and folders alike, so the check also sees what this run has
    // already placed in the folder.
    auto present = names_in(auth, *target, false);
    if (!present.ok()) return stop(present.error());
    if (const auto same = present->find(item->name); same != present->end()) {
      // Already there: not saved again; a folder is entered instead.
      if (item->is_folder) run.remember(item->prefix(), same->second);
      handled.insert(item->id);
      continue;
    }
    auto restored = restore_share_files(auth, *target, share_id, info->pass_code_token, {item->id});
    if (!restored.ok()) return stop(restored.error());
    if (!restore_accepted(*restored)) return stop("转存失败: " + excerpt(*restored, kSyncExcerptChars));
    // Count, `handled` and `saved_folders` are updated before the next listing, so that if it
    // fails, stop() still reports this item as saved.
    ++result.new_count;
    handled.insert(item->id);
    if (item->is_folder) saved_folders.push_back(item->prefix());
    auto after = names_in(auth, *target, false);
    if (!after.ok()) return stop(after.error());
    // The restore may still be running, in which case the name is not found: the item stays
    // counted in new_count but has no entry in new_files.
    if (const auto placed = after->find(item->name); placed != after->end()) {
      result.new_files.push_back({placed->second, item->name});
      if (item->is_folder) run.remember(item->prefix(), placed->second);
    }
  }
  // When the new items were all present by name already, nothing was restored and the type stays
  // "no_update".
  if (result.new_count > 0) result.sync_type = "incremental";
  return result;
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::SyncShareResult> xunlei_sync_share(std::string accessToken, std::string deviceId, std::string shareUrl,
                                                  std::string passCode, std::string parentId,
                                                  std::vector<std::string> knownIds,
                                                  std::optional<std::string> shareParentId) {
  // A missing share folder id becomes "", which lets sync_share choose the starting folder itself.
  return xunlei::sync_share(xunlei::drive_env(), std::move(accessToken), deviceId, shareUrl, passCode, parentId,
                            knownIds, shareParentId.value_or(""));
}

}  // namespace lumdra::drives
