// The promotion records and their JSON forms, the split-display helpers and
// the extraction code added to a share link.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "promotion/records.hpp"
#include "promotion/split_display.hpp"

namespace lumdra::promotion {
namespace {

// One broken element must not cost the caller the rest of the listing: elements lacking a key or a
// string name are dropped, while a value of the wrong kind in a complete element falls back to a
// default.
TEST(Records, ReadsListingElementsAndSkipsTheRest) {
  const Json listing = Json::parse(R"([
    {"file_name": "a.txt", "size": 12, "dir": false, "fid": "1"},
    {"file_name": "b", "size": 12.5, "dir": true, "fid": null},
    {"file_name": "c", "size": -3, "dir": "yes", "fid": 7},
    {"file_name": "d", "size": "9", "dir": null, "fid": "4"},
    {"file_name": "no size", "dir": false, "fid": "x"},
    {"file_name": "no dir", "size": 1, "fid": "x"},
    {"file_name": "no fid", "size": 1, "dir": false},
    {"file_name": 5, "size": 1, "dir": false, "fid": "x"},
    "text", 3, null
  ])");
  // Four of the eleven elements survive. A size of 12.5, -3 or "9" becomes 0, a dir that is not a
  // boolean becomes false, and a fid that is not a string becomes nullopt.
  const std::vector<PromotionFileItem> expected = {
      {"a.txt", 12, false, "1"}, {"b", 0, true, std::nullopt}, {"c", 0, false, std::nullopt}, {"d", 0, false, "4"}};
  EXPECT_EQ(read_promotion_file_items(listing), expected);
  EXPECT_TRUE(read_promotion_file_items(Json::parse(R"([1, "a", []])")).empty());
}

// The expected texts are compared whole, so both the order of the keys and the choice between null
// and an absent key are fixed here.
TEST(Records, JsonFormsKeepTheirKeyOrder) {
  EXPECT_EQ(listing_to_json_string({}), "[]");
  // A file without a fid still writes the key, as null.
  EXPECT_EQ(listing_to_json_string({{"a", 1, false, "x"}, {"b", 0, true, std::nullopt}}),
            R"([{"file_name":"a","size":1,"dir":false,"fid":"x"},{"file_name":"b","size":0,"dir":true,"fid":null}])");
  PromotionImageResult bare;
  bare.message = "失败";
  // Unset fields of a result are left out altogether, unlike a missing fid; success and message
  // are written even for a failure.
  EXPECT_EQ(to_json(bare).dump(), R"({"success":false,"message":"失败"})");
  PromotionImageResult full;
  full.success = true;
  full.files = std::vector<PromotionFileItem>{{"a", 1, false, std::nullopt}};
  full.title = "t";
  full.image_base64 = "QQ==";
  full.message = "m";
  full.image_info = "i";
  full.image_path = "/p";
  // The fields above are filled in another order on purpose of the check: the output follows the
  // order of the serialiser, not that of assignment.
  EXPECT_EQ(to_json(full).dump(),
            R"({"success":true,"image_path":"/p","image_info":"i","message":"m","image_base64":"QQ==","title":"t","files":[{"file_name":"a","size":1,"dir":false,"fid":null}]})");
}

TEST(Records, LinkWithExtractCode) {
  struct Case {
    const char* link;
    const char* code;
    // The code goes in before any "#", joined by "&" if a query precedes the fragment and by "?"
    // otherwise. In "#/list?x=1" the question mark belongs to the fragment, so "?pwd=" is still
    // used. Blanks around the code are trimmed, U+3000 included, and a code of blanks alone adds
    // nothing. A link that already has "pwd=", even in its fragment, stays as it is, and "&" in a
    // code is not escaped.
    const char* out;
  } cases[] = {
      {"https://pan.example/s/abc", "x1y2", "https://pan.example/s/abc?pwd=x1y2"},
      {"https://pan.example/s/abc?from=1", " x1y2\t", "https://pan.example/s/abc?from=1&pwd=x1y2"},
      {"https://pan.example/s/abc#/list?x=1", "c0de", "https://pan.example/s/abc?pwd=c0de#/list?x=1"},
      {"https://pan.example/s/abc?a=1#frag", "c0de", "https://pan.example/s/abc?a=1&pwd=c0de#frag"},
      {"https://pan.example/s/abc", "   ", "https://pan.example/s/abc"},
      {"https://pan.example/s/abc", "\u3000", "https://pan.example/s/abc"},
      {"https://pan.example/s/abc?pwd=old", "new", "https://pan.example/s/abc?pwd=old"},
      {"https://pan.example/s/abc#pwd=old", "new", "https://pan.example/s/abc#pwd=old"},
      {"https://pan.example/s/abc", "a&b", "https://pan.example/s/abc?pwd=a&b"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_with_extract_code(c.link, c.code), c.out) << c.link;
}

TEST(SplitDisplay, ArchiveNamesAndFreshSampleLists) {
  const std::pair<const char*, bool> cases[] = {{"Backup.ZIP", true}, {"a.tar.gz", true}, {"x.rar", true},
                                                {"zip", false},       {"archive.zip.txt", false}, {"b.XZ", true},
                                                {"c.bz2", true}};
  // Only the last suffix counts, in either case: "archive.zip.txt" ends in .txt, and "zip" has no
  // dot at all.
  for (const auto& [name, archive] : cases) EXPECT_EQ(is_archive_file_name(name), archive) << name;
  auto first = simulated_right_files_long();
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0], (PromotionFileItem{"子文件1.txt", 1024, false, "sub1"}));
  // Emptying the list one call returned must not shrink what the next call returns.
  first.clear();
  EXPECT_EQ(simulated_right_files_long().size(), 6u);
  const auto archive = simulated_right_files_short();
  ASSERT_EQ(archive.size(), 5u);
  EXPECT_EQ(archive[2], (PromotionFileItem{"config", 0, true, "arc3"}));
}

}  // namespace
}  // namespace lumdra::promotion
