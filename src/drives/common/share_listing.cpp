/*
 * Converts share listings between JSON and records and offers small helpers on them.
 * read_promotion_file_items passes each array element to read_promotion_file_item, which gives
 * nothing for an element lacking a required key, so one bad entry does not spoil the list. The
 * writers use the same key names as the readers. The remaining functions work on links and names,
 * or return fixed sample lists, and share no state.
 */
#include "drives/common/share_listing.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace lumdra::drives {

void to_json(Json& j, const PromotionFileItem& item) {
  j = Json::object();
  j["file_name"] = item.name;
  j["size"] = item.size;
  j["dir"] = item.is_folder;
  // The key is written even without an id: read_promotion_file_item refuses an object that has no
  // "fid" but accepts a null one.
  j["fid"] = item.id ? Json(*item.id) : Json(nullptr);
}

void to_json(Json& j, const SplitDisplayData& data) {
  j = Json::object();
  j["selected_index"] = data.selected_index ? Json(*data.selected_index) : Json(nullptr);
  j["left_files"] = data.left_files;
  j["right_files"] = data.right_files ? Json(*data.right_files) : Json(nullptr);
}

std::optional<PromotionFileItem> read_promotion_file_item(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto name = value.find("file_name");
  if (name == value.end() || !name->is_string()) return std::nullopt;
  const auto size = value.find("size");
  if (size == value.end()) return std::nullopt;
  const auto dir = value.find("dir");
  if (dir == value.end()) return std::nullopt;
  const auto fid = value.find("fid");
  if (fid == value.end()) return std::nullopt;
  PromotionFileItem item;
  item.name = name->get<std::string>();
  // Parsed non-negative integers are held as unsigned; the second branch takes those built from a
  // signed value. A negative number, a fraction or a string matches neither and leaves the size 0.
  if (size->is_number_unsigned()) {
    item.size = size->get<std::uint64_t>();
  } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
    item.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
  }
  item.is_folder = dir->is_boolean() && dir->get<bool>();
  if (fid->is_string()) item.id = fid->get<std::string>();
  return item;
}

std::vector<PromotionFileItem> read_promotion_file_items(const Json& array) {
  std::vector<PromotionFileItem> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (auto item = read_promotion_file_item(element)) out.push_back(std::move(*item));
  }
  return out;
}

std::string link_with_extract_code(std::string_view link, std::string_view extract_code) {
  // The code without white space at either end.
  std::size_t begin = extract_code.size(), end = 0, at = 0;
  // `begin` stops at the first character that is not white space and `end` follows the last one: "
  // ab1 " gives 1 and 4. If there is none, begin stays at or above end and the code counts as
  // empty. A negative `c` marks ill-formed bytes, which are kept here and replaced by to_lossy.
  utf8::for_each_char(extract_code, [&](UChar32 c, std::string_view bytes) {
    if (c < 0 || !u_isUWhiteSpace(c)) {
      begin = std::min(begin, at);
      end = at + bytes.size();
    }
    at += bytes.size();
  });
  const std::string trimmed = begin < end ? utf8::to_lossy(extract_code.substr(begin, end - begin)) : std::string();
  if (trimmed.empty() || link.find("pwd=") != std::string_view::npos) return std::string(link);
  // The query must come before the fragment. With code "ab1", "s/1#list" becomes
  // "s/1?pwd=ab1#list" and "s/1?a=2" becomes "s/1?a=2&pwd=ab1". A "?" inside the fragment does not
  // count, as only `base` is searched.
  const auto hash = link.find('#');
  const std::string_view base = link.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : link.substr(hash);
  std::string out(base);
  out += base.find('?') != std::string_view::npos ? '&' : '?';
  out += "pwd=";
  out += trimmed;
  out += fragment;
  return out;
}

std::string entry_summary(const std::vector<PromotionFileItem>& files) {
  std::string out;
  for (std::size_t i = 0; i < files.size() && i < 5; ++i) {
    if (i) out += ", ";
    out += files[i].name + " (" + (files[i].is_folder ? "目录" : "文件") + ")";
  }
  return out;
}

bool is_archive_file_name(std::string_view name) {
  // Lower-casing maps one scalar value to one: the last few decide.
  const std::string lower = utf8::lower_case(utf8::last_chars(name, 8));
  // The longest ending has four characters, so the eight kept are enough. "a.tar.gz" matches
  // through ".gz".
  for (std::string_view ending : {".zip", ".rar", ".7z", ".tar", ".gz", ".bz2", ".xz"}) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

// The braces fill name, size, is_folder and id in the order PromotionFileItem declares them, so a
// change to that order must be carried over to both sample lists.
std::vector<PromotionFileItem> simulated_right_files_long() {
  return {
      {"子文件1.txt", 1024, false, "sub1"},   {"子文件2.doc", 2048, false, "sub2"},
      {"子文件3.pdf", 4096, false, "sub3"},   {"重要资料.zip", 8192, false, "sub4"},
      {"详细说明.docx", 16384, false, "sub5"}, {"配置文件.ini", 512, false, "sub6"},
  };
}

std::vector<PromotionFileItem> simulated_right_files_short() {
  return {
      {"setup.exe", 2048000, false, "arc1"}, {"readme.txt", 1024, false, "arc2"},
      {"config", 0, true, "arc3"},           {"data.db", 4096000, false, "arc4"},
      {"license.pdf", 512000, false, "arc5"},
  };
}

}  // namespace lumdra::drives
