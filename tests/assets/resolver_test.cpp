/*
 * Checks how packed web assets are looked up, unpacked and turned into replies, using a store
 * built from tests/assets/fixture-dist. Without that store a single failing test takes the suite's
 * place. Expected file bodies and the hashes of script files are computed from the files on disk,
 * not from the packed tables. Pages change on each load through their nonces, so helpers read the
 * nonces from the policy header, put them into the page on disk and compare that with the body,
 * which also ties header and body together. The server tests hold AssetServer to the replies of
 * resolve_asset.
 */
#include <gtest/gtest.h>

#ifndef LUMDRA_ASSET_FIXTURE

// The suite needs the fixture store that the build packs from
// tests/assets/fixture-dist (see cmake/assets.cmake).
TEST(AssetFixture, is_packed_into_the_suite) {
  // A failing test makes a build without the fixture visible. With no tests at all, the run could
  // pass without having checked anything.
  FAIL() << "assets_tests is built without the packed fixture store: add lumdra_pack_assets() for "
            "tests/assets/fixture-dist and define LUMDRA_ASSET_FIXTURE";
}

#else

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_resolver.hpp"
#include "assets/asset_store.hpp"
#include "assets/content_policy.hpp"
#include "assets/support/asset_testing.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::assets {
namespace {

using testing::fixture_dist;
using testing::HandBuiltStore;
using testing::read_file;
using testing::sha256_source;

using Words = std::vector<std::string>;

// Passed as the origin of each request; replies must repeat it in Access-Control-Allow-Origin.
constexpr std::string_view kOrigin = "lumdra://localhost";

// Built on first use and then shared by the tests, which only read it. Tests that need damaged or
// missing entries build stores of their own.
const AssetStore& fixture_store() {
  static const AssetStore store(assets_fixture::asset_tables());
  return store;
}

std::string fixture_file(std::string_view rel) { return read_file(fixture_dist() / rel); }

// Gives the value of the first header with exactly this name, case included. An absent header is
// nullopt, so tests can tell it from one with an empty value.
std::optional<std::string> header(const AssetResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The sources of one directive of a policy header; nothing when absent.
std::optional<std::vector<std::string>> directive(std::string_view policy, std::string_view name) {
  std::size_t start = 0;
  // The last piece has no separator after it: end becomes the policy's size and start moves two
  // past it, which ends the loop. An empty policy still gives one empty piece, which matches no
  // real name.
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view piece = policy.substr(start, end - start);
    start = end + 2;
    std::vector<std::string> words;
    std::size_t w = 0;
    // Splits at each single space, so two spaces in a row give an empty word. Sloppy spacing in a
    // header therefore shows up in comparisons and is not smoothed over.
    while (w <= piece.size()) {
      std::size_t e = piece.find(' ', w);
      if (e == std::string_view::npos) e = piece.size();
      words.emplace_back(piece.substr(w, e - w));
      w = e + 1;
    }
    // The directive's name is left out of the result. A directive without sources gives an empty
    // list, whereas an absent one gives nullopt.
    if (!words.empty() && words.front() == name) return std::vector<std::string>(words.begin() + 1, words.end());
  }
  return std::nullopt;
}

// The values N of the 'nonce-N' sources, in order.
std::vector<std::string> nonces(const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (const std::string& s : sources) {
    // The opening 'nonce- with its quote is 7 characters, and the closing quote is one more. For
    // 'nonce-42', 10 characters long, substr(7, 2) gives 42.
    if (s.starts_with("'nonce-") && s.ends_with("'")) out.push_back(s.substr(7, s.size() - 8));
  }
  return out;
}

// Puts the first value at the first placeholder, the second at the second, and so on. Placeholders
// left over stay in the text, and a surplus value adds a marker at the end, so a wrong count on
// either side makes the comparison with the served body fail.
std::string with_nonces(std::string page, std::string_view placeholder, const std::vector<std::string>& values) {
  std::size_t from = 0;
  for (const std::string& value : values) {
    const std::size_t at = page.find(placeholder, from);
    if (at == std::string::npos) return page + "<more nonces than placeholders>";
    page.replace(at, placeholder.size(), value);
    // The search goes on behind the inserted value, so text that was just put in is not searched
    // again.
    from = at + value.size();
  }
  return page;
}

// The page as built, with the nonces that the policy header names put where
// its placeholders stand.
std::string page_as_served(std::string_view rel, std::string_view policy) {
  std::string page = fixture_file(rel);
  // Scripts and styles have separate placeholders, each filled from its own directive. A missing
  // directive counts as having no nonces and leaves the page as it is.
  page = with_nonces(page, kScriptNoncePlaceholder, nonces(directive(policy, "script-src").value_or(Words{})));
  return with_nonces(page, kStyleNoncePlaceholder, nonces(directive(policy, "style-src").value_or(Words{})));
}

// Hash sources of the fixture's scripts, computed from the files, in
// case-insensitive path order.
std::vector<std::string> fixture_script_hashes() {
  // Each entry pairs a store key, such as /assets/a.js, with the path of the file on disk. The key
  // decides the order, the path is what gets read and hashed.
  auto files = testing::files_below(fixture_dist());
  std::erase_if(files, [](const auto& f) { return !f.first.ends_with(".js"); });
  const auto lower = [](std::string s) {
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Stable, because keys that differ only in case compare as equal here: Settings-CebGXZdo.js and
  // settings-cebgxzdo.js keep the order in which files_below listed them. The exact policy
  // comparisons depend on that order.
  std::stable_sort(files.begin(), files.end(),
                   [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
  std::vector<std::string> hashes;
  for (const auto& f : files) hashes.push_back(sha256_source(read_file(f.second)));
  return hashes;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Accepts what an unsigned 64-bit number looks like in decimal, without leading zeros: 0 and 42
// pass, while 07 and an empty text do not.
bool is_nonce(std::string_view n) {
  if (n.empty() || n.size() > 20 || (n.size() > 1 && n.front() == '0')) return false;
  if (!std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // The limit is 2^64 - 1, which has 20 digits. Fewer digits always fit, and two texts of 20
  // digits compare as text in the same order as they do as numbers.
  return n.size() < 20 || n <= "18446744073709551615";
}

// Follows a request path through query and fragment removal, percent decoding and slash clean-up
// to the file it ends at. A path that names no file still gets status 200 with the entry page, so
// the body is what tells a hit from a miss.
TEST(ResolveAsset, serves_the_file_that_the_request_path_names) {
  struct Case {
    std::string_view request;
    std::string_view file;  // below fixture-dist
  };
  // A path without an exact match can still find a page: /about leads to about.html and /guide to
  // guide/index.html. The entry page comes only after those. The escape %71 decodes to q and finds
  // the icon, while %FF leads to no file.
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html/", "index.html"},
      {"/index.html?lang=zh#/dashboard", "index.html"},
      {"/#/settings", "index.html"},
      {"/icons/quark.svg", "icons/quark.svg"},
      {"/icons/%71uark.svg", "icons/quark.svg"},
      {"/icons/quark%2Esvg", "icons/quark.svg"},
      {"/icons//quark.svg", "icons/quark.svg"},
      {"\\icons\\quark.svg", "icons/quark.svg"},
      {"/icons/quark.svg/", "icons/quark.svg"},
      {"/icons/quark.svg?v=2#top", "icons/quark.svg"},
      {"/assets/Settings-CebGXZdo.js", "assets/Settings-CebGXZdo.js"},
      {"/assets/settings-cebgxzdo.js", "assets/settings-cebgxzdo.js"},
      // Keys match byte for byte: a case-only difference is a miss.
      {"/assets/SETTINGS-CEBGXZDO.js", "index.html"},
      {"/assets/missing-00000000.js", "index.html"},
      {"/about", "about.html"},
      {"/guide", "guide/index.html"},
      {"/guide/", "guide/index.html"},
      // "." and ".." are literal components, never resolved.
      {"/./icons/quark.svg", "index.html"},
      {"/icons/x/../quark.svg", "index.html"},
      {"/icons/%FFuark.svg", "index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const AssetResponse r = resolve_asset(fixture_store(), c.request, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), std::string(kOrigin));
    const std::optional<std::string> policy = header(r, "Content-Security-Policy");
    // Only pages carry a policy. Their body holds fresh nonces and so cannot equal the file on
    // disk; it is compared with the page rebuilt from the reply's own header. Other files must
    // match byte for byte.
    if (c.file.ends_with(".html")) {
      // Has to stop the test when there is no policy, since the next line dereferences it.
      ASSERT_TRUE(policy.has_value());
      EXPECT_EQ(r.body, page_as_served(c.file, *policy));
    } else {
      EXPECT_FALSE(policy.has_value());
      EXPECT_EQ(r.body, fixture_file(c.file));
    }
  }
}

TEST(ResolveAsset, names_the_content_type_by_path_then_signature_then_extension) {
  struct Case {
    std::string_view request;
    std::string_view type;
  };
  // The type belongs to the file that is served, not to the name that was asked for. That is why a
  // request ending in .js can be answered with text/html.
  const Case cases[] = {
      {"/", "text/html"},
      {"/about", "text/html"},
      {"/assets/index-CebGXZdo.js", "text/javascript"},
      {"/assets/fontawesome-BL5y2Uwn.js", "text/javascript"},
      {"/assets/index-D4nq_r-1.css", "text/css"},
      {"/icons/quark.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/assets/fa-solid-900-CTAAxXor.woff2", "font/woff2"},
      {"/assets/fa-solid-900-D0aA9rwL.ttf", "font/ttf"},
      {"/manifest.json", "application/json"},
      {"/notes.xyz", "text/html"},
      {"/assets/empty-00000000.css", "text/css"},
      // The entry page that stands in for a missing script is sniffed as HTML.
      {"/assets/missing-00000000.js", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    EXPECT_EQ(resolve_asset(fixture_store(), c.request, kOrigin).content_type, c.type);
  }
}

TEST(SniffContentType, knows_the_leading_bytes_of_images_fonts_and_html) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view content;
    std::optional<std::string_view> type;
  };
  // The sv suffix keeps NUL bytes inside the literals. Without it the icon and TrueType rows,
  // which have a NUL at or near the start, would be cut short there. The HTML rows show that a
  // byte order mark and white space are skipped, and that a tag name must be complete: <a href=x>
  // counts, <abbr> does not.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"sv, "image/jpeg"},
      {"GIF89a\1\0"sv, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
      {"\0\0\1\0\1\0\x10\x10"sv, "image/vnd.microsoft.icon"},
      {"wOFF\0\1\0\0"sv, "font/woff"},
      {"wOF2\0\1\0\0"sv, "font/woff2"},
      {"\0\1\0\0\0\x0a\0\x80"sv, "font/ttf"},
      {"OTTO\0\x0a"sv, "font/otf"},
      {"<!DOCTYPE html>"sv, "text/html"},
      {"\xEF\xBB\xBF\n  <html lang=\"zh\">"sv, "text/html"},
      {"<!-- built -->"sv, "text/html"},
      {"<a href=x>"sv, "text/html"},
      {"<abbr>"sv, std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\">"sv, std::nullopt},
      {"export const a=1;"sv, std::nullopt},
      {"body{margin:0}"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the binary bytes for the failure message. The leading :: is needed
    // because plain testing means lumdra::testing inside this namespace.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.content)));
    EXPECT_EQ(sniff_content_type(c.content), c.type);
  }
}

// Compares the entry page's whole policy as one string, which fixes the order of the directives
// and of the sources within each. Only the nonce is taken from the reply, after its form has been
// checked.
TEST(ResolveAsset, entry_page_policy_adds_script_hashes_and_the_style_nonce) {
  const AssetResponse r = resolve_asset(fixture_store(), "/", kOrigin);
  const std::string policy = header(r, "Content-Security-Policy").value_or("");
  const std::vector<std::string> style = directive(policy, "style-src").value_or(Words{});
  // Guards the call to front() below, which needs at least one nonce.
  ASSERT_EQ(nonces(style).size(), 1u) << policy;
  const std::string nonce = nonces(style).front();
  EXPECT_TRUE(is_nonce(nonce)) << nonce;
  EXPECT_NE(r.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
  // A placeholder left in the body would be the same on each load, so none may remain.
  EXPECT_EQ(r.body.find(kStyleNoncePlaceholder), std::string::npos);

  const std::vector<std::string> hashes = fixture_script_hashes();
  // Ties the test to the number of scripts in the fixture folder. Adding or removing a .js file
  // there means changing this number.
  ASSERT_EQ(hashes.size(), 4u);
  // The script-src part has hashes but no nonce, since the entry page gets a nonce only for its
  // style element.
  EXPECT_EQ(policy,
            "default-src 'self'; "
            "connect-src 'self' http://ipc.localhost https://ipc.localhost https://lumdra.app "
            "https://pan.quark.cn https://uop.quark.cn https://*.quark.cn "
            "https://pan.baidu.com https://*.pan.baidu.com https://*.baidu.com; "
            "script-src 'self' 'unsafe-inline' " +
                joined(hashes) +
                "; "
                "style-src 'self' 'unsafe-inline' 'nonce-" +
                nonce +
                "'; "
                "img-src 'self' data: https:");
}

TEST(ResolveAsset, every_load_and_every_placeholder_gets_a_nonce_of_its_own) {
  const AssetResponse first = resolve_asset(fixture_store(), "/", kOrigin);
  const AssetResponse second = resolve_asset(fixture_store(), "/index.html", kOrigin);
  // Collects the style nonces of a reply. A missing header or directive ends up as an empty list,
  // which the size checks below turn into a failure.
  const auto style_nonces = [](const AssetResponse& r) {
    return nonces(directive(header(r, "Content-Security-Policy").value_or(""), "style-src").value_or(Words{}));
  };
  ASSERT_EQ(style_nonces(first).size(), 1u);
  ASSERT_EQ(style_nonces(second).size(), 1u);
  // The paths / and /index.html lead to the same page, so the difference comes from the load and
  // not from the file.
  EXPECT_NE(style_nonces(first), style_nonces(second));

  // Two script placeholders, two inline scripts: the nonces in page order,
  // then the store's script hashes, then the page's own.
  const AssetResponse about = resolve_asset(fixture_store(), "/about.html", kOrigin);
  const std::string policy = header(about, "Content-Security-Policy").value_or("");
  const std::vector<std::string> script = directive(policy, "script-src").value_or(Words{});
  const std::vector<std::string> n = nonces(script);
  ASSERT_EQ(n.size(), 2u) << policy;
  EXPECT_NE(n[0], n[1]);
  EXPECT_TRUE(is_nonce(n[0]) && is_nonce(n[1]));
  std::vector<std::string> expected = {"'self'", "'unsafe-inline'", "'nonce-" + n[0] + "'", "'nonce-" + n[1] + "'"};
  for (const std::string& h : fixture_script_hashes()) expected.push_back(h);
  // A hash covers the exact text between the script tags. These literals must match the inline
  // scripts of about.html byte for byte, white space included.
  expected.push_back(sha256_source("window.aboutReady = true;"));
  expected.push_back(sha256_source("console.log(\"about\")"));
  EXPECT_EQ(script, expected);
  // The page has no style placeholder, so style-src stays as the policy text has it, with no nonce
  // added.
  EXPECT_EQ(directive(policy, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(about.body, page_as_served("about.html", policy));
}

// Gives the resolver policy texts other than the default and checks the header built from them.
// Sources already in a directive stay in front, then come 'self' where it is missing, the hashes
// and the nonce.
TEST(ResolveAsset, rebuilds_any_policy_text_into_the_header) {
  const std::string hashes = joined(fixture_script_hashes());
  struct Case {
    std::string_view policy_text;
    std::string expected;  // N stands for the style nonce
  };
  // In the last row the first script-src, with its 'none', gives way to the later one, yet the
  // directive keeps its first place ahead of style-src. Extra spaces and the closing semicolon
  // disappear.
  const Case cases[] = {
      // Missing directives are created, with 'self' first.
      {"default-src 'self'", "default-src 'self'; script-src 'self' " + hashes + "; style-src 'self' 'nonce-N'"},
      {"", "script-src 'self' " + hashes + "; style-src 'self' 'nonce-N'"},
      // A later directive of the same name replaces the earlier one in its place.
      {"script-src 'none'; style-src https://a.example;  script-src   https://cdn.example ;",
       "script-src https://cdn.example 'self' " + hashes + "; style-src https://a.example 'self' 'nonce-N'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy_text));
    const AssetResponse r = resolve_asset(fixture_store(), "/", kOrigin, c.policy_text);
    const std::string policy = header(r, "Content-Security-Policy").value_or("");
    const std::vector<std::string> n = nonces(directive(policy, "style-src").value_or(Words{}));
    ASSERT_EQ(n.size(), 1u) << policy;
    std::string expected = c.expected;
    // The text 'nonce-N' is 9 characters with its quotes. Each expected string must contain it,
    // because replace throws when find returns npos.
    expected.replace(expected.find("'nonce-N'"), 9, "'nonce-" + n[0] + "'");
    EXPECT_EQ(policy, expected);
  }
}

TEST(AssetStore, unpacks_every_file_of_the_folder_as_built) {
  const auto files = testing::files_below(fixture_dist());
  // Equal counts, together with the lookup of each key below, mean that the store holds no entry
  // beyond the files of the folder.
  EXPECT_EQ(fixture_store().tables().assets.entries.size(), files.size());
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    EXPECT_EQ(fixture_store().lookup(key), read_file(path));
  }
  // Keys start with a slash and match exactly. The store itself does no clean-up or fallback; that
  // is left to resolve_asset, which does answer an empty path.
  for (std::string_view miss : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML"}) {
    EXPECT_EQ(fixture_store().lookup(miss), std::nullopt) << miss;
  }
  // The key /index.html has 11 characters, so a length of 12 takes in the NUL. A lookup that
  // stopped at the NUL would wrongly find the page.
  EXPECT_EQ(fixture_store().lookup(std::string_view("/index.html\0", 12)), std::nullopt);
}

TEST(AssetStore, serves_a_font_byte_for_byte_though_its_stream_is_larger) {
  const std::string key = "/assets/fa-solid-900-CTAAxXor.woff2";
  // Store keys begin with a slash, while fixture_file takes a path relative to the folder.
  const std::string font = fixture_file(key.substr(1));
  const EmbeddedAsset* entry = fixture_store().tables().assets.find(key);
  ASSERT_NE(entry, nullptr);
  // WOFF2 data is already compressed with Brotli, so packing it again makes it larger. The store
  // therefore cannot assume that a stream is shorter than its file.
  EXPECT_GT(entry->stream.size(), font.size());

  const AssetResponse r = resolve_asset(fixture_store(), key, kOrigin);
  EXPECT_EQ(r.body, font);
  EXPECT_EQ(r.content_type, "font/woff2");
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

TEST(AssetStore, hash_sources_are_the_script_list_then_the_pages_own) {
  std::vector<HashSource> scripts;
  const std::vector<std::string> hashes = fixture_script_hashes();
  for (const std::string& h : hashes) scripts.push_back({HashKind::script, h});

  EXPECT_EQ(fixture_store().hash_sources("/index.html"), scripts);
  EXPECT_EQ(fixture_store().hash_sources("/guide/index.html"), scripts);
  // A page without inline scripts, and even a key that is not in the store, gets the list of
  // script files alone.
  EXPECT_EQ(fixture_store().hash_sources("/nowhere.html"), scripts);
  std::vector<HashSource> about = scripts;
  const std::string inline1 = sha256_source("window.aboutReady = true;");
  const std::string inline2 = sha256_source("console.log(\"about\")");
  about.push_back({HashKind::script, inline1});
  about.push_back({HashKind::script, inline2});
  EXPECT_EQ(fixture_store().hash_sources("/about.html"), about);
  // A SHA-256 digest is 32 bytes, or 44 characters in Base64. The opening 'sha256- adds 8 and the
  // closing quote 1, which makes 53.
  for (const HashSource& s : about) EXPECT_EQ(s.text.size(), 53u);
}

TEST(AssetStore, a_stream_that_does_not_decompress_to_its_recorded_size_is_a_missing_file) {
  const EmbeddedAsset* entry = fixture_store().tables().assets.find("/index.html");
  ASSERT_NE(entry, nullptr);
  const std::string page(entry->stream);
  const std::size_t size = fixture_file("index.html").size();
  EXPECT_EQ(entry->size, size);  // the packer records the unpacked size
  // Each entry is a key, a stream and the recorded size. The rows break one thing at a time: the
  // stream is damaged, cut, extended or empty, or it is whole and the size is off by one or zero.
  // For /empty.js a size of 0 does not help, because no bytes at all are not a Brotli stream,
  // unlike the one-byte stream of /empty-file.js.
  const HandBuiltStore hand({
      {"/index.html", page, size},
      {"/garbage.js", "not a brotli stream", size},
      {"/truncated.js", page.substr(0, page.size() - 1), size},
      {"/trailing.js", page + "x", size},
      {"/empty.js", "", 0},
      {"/longer.js", page, size - 1},
      {"/shorter.js", page, size + 1},
      {"/nothing.js", page, 0},
      {"/empty-file.js", "\x06", 0},  // the stream of an empty file
  });
  const AssetStore store = hand.store();
  // Must hold before the loop, since the broken entries are expected to fall back to this page.
  ASSERT_EQ(store.lookup("/index.html"), fixture_file("index.html"));
  EXPECT_EQ(store.lookup("/empty-file.js"), std::string());
  for (std::string_view key :
       {"/garbage.js", "/truncated.js", "/trailing.js", "/empty.js", "/longer.js", "/shorter.js", "/nothing.js"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(store.lookup(key), std::nullopt);
    // The resolver sees a failed unpacking as a missing file, so the reply is the entry page with
    // its policy and not an error.
    const AssetResponse r = resolve_asset(store, key, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    const std::optional<std::string> policy = header(r, "Content-Security-Policy");
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(r.body, page_as_served("index.html", *policy));
  }
}

TEST(ResolveAsset, answers_500_when_not_even_the_entry_page_can_be_served) {
  const AssetTables no_tables{};
  const AssetStore empty(no_tables);
  // The recorded 7 is the length of the text itself. Handing out the stored bytes without
  // unpacking them would pass a check of the size alone.
  const HandBuiltStore broken({{"/index.html", "corrupt", 7}, {"/app.js", "corrupt", 7}});
  struct Case {
    // A reference, so the stores must be locals that outlive the cases array.
    const AssetStore& store;
    std::string_view request;
    std::string_view body;
  };
  const AssetStore broken_store = broken.store();
  // A whole, sound stream whose recorded size is wrong is served by no one.
  const HandBuiltStore mismatched({{"/index.html", std::string(fixture_store().tables().assets.find("/index.html")->stream),
                                    fixture_file("index.html").size() + 1}});
  const AssetStore mismatched_store = mismatched.store();
  // The message names the path after clean-up: no leading slash, query or fragment, and with
  // escapes decoded. The root is named index.html. With /app.js both the file and the fallback
  // page are broken, and the message still names the file that was asked for.
  const Case cases[] = {
      {empty, "/", "asset not found: index.html"},
      {empty, "/assets/a.js?v=1#x", "asset not found: assets/a.js"},
      {empty, "/icons/%71uark.svg", "asset not found: icons/quark.svg"},
      {broken_store, "/app.js", "asset not found: app.js"},
      {mismatched_store, "/", "asset not found: index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const AssetResponse r = resolve_asset(c.store, c.request, kOrigin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
  }
}

// The body of a reply as the client reads it: Brotli unpacked by the
// library's one-shot decoder when the reply says so.
std::optional<std::string> as_read(const AssetResponse& r) {
  // A reply without Content-Encoding compares as unequal to "br" too, so its body is returned as
  // it stands.
  if (header(r, "Content-Encoding") != "br") return r.body;
  // The one-shot decoder needs its whole output space up front. A fixture file larger than 1 MiB
  // would not fit and would come back as nullopt.
  std::string out(1 << 20, '\0');
  // Goes in as the capacity of the buffer and comes back as the decoded length, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(r.body.size(), reinterpret_cast<const std::uint8_t*>(r.body.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

TEST(AcceptsBrotli, reads_the_codings_and_their_weights) {
  const struct {
    std::string_view header;
    bool takes;
  } cases[] = {
      {"br", true},           {"gzip, deflate, br, zstd", true}, {"BR", true},     {" gzip ;q=1 , br;q=0.5", true},
      {"br;q=1.0", true},     {"br; q=0.001", true},             {"", false},      {"gzip, deflate", false},
      {"*", false},           {"br;q=0", false},                 {"br;q=0.000", false}, {"bro, brotli", false},
      {"gzip;q=0, br ;q=0.", false},
  };
  // The coding must be named in full, in either case: bro and brotli do not count, and neither
  // does the wildcard. A weight of zero is a refusal however it is written, while 0.001 is enough
  // to accept.
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.takes) << c.header;
}

// Compares the server with the resolver for each fixture file, in both encodings. Other files may
// go out as Brotli, whereas pages are always sent decoded because their text changes with each
// reply.
TEST(AssetServer, brotli_and_decoded_replies_read_the_same_as_the_resolvers) {
  AssetServer server(fixture_store());
  for (const auto& [key, file] : testing::files_below(fixture_dist())) {
    SCOPED_TRACE(key);
    const AssetResponse plain = resolve_asset(fixture_store(), key, kOrigin);
    // Twice each way: the first may unpack, the second comes from what was kept.
    for (int round = 0; round < 2; ++round) {
      // Brotli comes first, so the server meets each stream before a decoded reply of that file
      // has been asked for.
      for (bool br : {true, false}) {
        const AssetResponse r = server.resolve(key, kOrigin, br);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, plain.content_type);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), std::string(kOrigin));
        if (key.ends_with(".html")) {
          // Pages carry fresh nonces: never sent as stored.
          EXPECT_EQ(header(r, "Content-Encoding"), std::nullopt);
          const std::optional<std::string> policy = header(r, "Content-Security-Policy");
          ASSERT_TRUE(policy.has_value());
          EXPECT_EQ(r.body, page_as_served(key.substr(1), *policy));
        } else {
          EXPECT_EQ(header(r, "Content-Encoding"), br ? std::optional<std::string>("br") : std::nullopt);
          // Needed on the decoded reply as well: a cache that keeps either form has to know that
          // the answer depends on the request's Accept-Encoding.
          EXPECT_EQ(header(r, "Vary"), "Accept-Encoding");
          EXPECT_EQ(r.headers.front().first, "Access-Control-Allow-Origin");
          if (br) {
            // A Brotli reply is the packed stream itself, not a new compression of the file.
            EXPECT_EQ(r.body, fixture_store().tables().assets.find(key)->stream);
          }
          EXPECT_EQ(as_read(r), read_file(file));
        }
      }
    }
  }
  // Fallbacks and misses follow the resolver's rules.
  for (std::string_view request : {"/about", "/guide/", "/assets/missing-00000000.js", "/icons/%71uark.svg"}) {
    SCOPED_TRACE(std::string(request));
    const AssetResponse plain = resolve_asset(fixture_store(), request, kOrigin);
    const AssetResponse r = server.resolve(request, kOrigin, true);
    EXPECT_EQ(r.content_type, plain.content_type);
    EXPECT_EQ(as_read(r).has_value(), true);
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), header(plain, "Content-Security-Policy").has_value());
  }
}

TEST(AssetServer, never_sends_an_unsound_stream_as_it_is) {
  const std::string page(fixture_store().tables().assets.find("/index.html")->stream);
  const std::size_t size = fixture_file("index.html").size();
  // The stream of /longer.js is sound Brotli, and only its recorded size is one too small. A
  // client could unpack it, yet it must not be sent.
  const HandBuiltStore hand({
      {"/index.html", page, size},
      {"/truncated.js", page.substr(0, page.size() - 1), size},
      {"/longer.js", page, size - 1},
  });
  const AssetStore store = hand.store();
  AssetServer server(store);
  for (std::string_view key : {"/truncated.js", "/longer.js"}) {
    // Brotli is asked for again at the end, when the server has already dealt with the entry
    // twice. What it remembers must not let the raw stream out.
    for (bool br : {true, false, true}) {
      const AssetResponse r = server.resolve(key, kOrigin, br);
      EXPECT_EQ(r.content_type, "text/html") << key;
      EXPECT_EQ(header(r, "Content-Encoding"), std::nullopt) << key;
      ASSERT_TRUE(header(r, "Content-Security-Policy").has_value());
      EXPECT_EQ(r.body, page_as_served("index.html", *header(r, "Content-Security-Policy"))) << key;
    }
  }
  // An empty store has no entry page to fall back to, so the server answers 500 just as the
  // resolver does.
  const AssetTables no_tables{};
  const AssetStore empty(no_tables);
  AssetServer nothing(empty);
  const AssetResponse missing = nothing.resolve("/a.js", kOrigin, true);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "asset not found: a.js");
}

TEST(AssetServer, a_kept_page_gets_fresh_nonces_and_the_policy_text_of_each_request) {
  AssetServer server(fixture_store());
  // The same page again and again, its policy text changed and changed back
  // while it is kept: each reply as the resolver's but for its own nonces.
  const std::string_view texts[] = {kContentSecurityPolicy, kContentSecurityPolicy, "default-src 'self'",
                                    "default-src 'self'", kContentSecurityPolicy};
  // Replaces each whole source, quotes included, with N, so that two policies can be compared
  // apart from their nonces. The 8 extra characters are 'nonce- and the closing quote. The nonces
  // must come from the same policy, or find returns npos and replace throws.
  const auto masked = [](std::string policy, const std::vector<std::string>& n) {
    for (const std::string& nonce : n) policy.replace(policy.find("'nonce-" + nonce + "'"), nonce.size() + 8, "N");
    return policy;
  };
  // Lives across all rounds and both pages, so a nonce that comes back at any point in the test
  // makes the insert fail.
  std::set<std::string> seen;
  for (const std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    for (std::string_view request : {"/", "/about.html"}) {
      const AssetResponse plain = resolve_asset(fixture_store(), request, kOrigin, text);
      const AssetResponse r = server.resolve(request, kOrigin, false, text);
      const std::string policy = header(r, "Content-Security-Policy").value_or("");
      const std::string plain_policy = header(plain, "Content-Security-Policy").value_or("");
      std::vector<std::string> n = nonces(directive(policy, "script-src").value_or(Words{}));
      const std::vector<std::string> style = nonces(directive(policy, "style-src").value_or(Words{}));
      // Script and style nonces go into one list, so that uniqueness is checked between the two
      // kinds as well.
      n.insert(n.end(), style.begin(), style.end());
      std::vector<std::string> plain_n = nonces(directive(plain_policy, "script-src").value_or(Words{}));
      const std::vector<std::string> plain_style = nonces(directive(plain_policy, "style-src").value_or(Words{}));
      plain_n.insert(plain_n.end(), plain_style.begin(), plain_style.end());
      ASSERT_EQ(n.size(), plain_n.size()) << policy;
      // With an empty list the checks on fresh nonces below would pass without testing anything.
      ASSERT_FALSE(n.empty());
      EXPECT_EQ(masked(policy, n), masked(plain_policy, plain_n));
      for (const std::string& nonce : n) EXPECT_TRUE(seen.insert(nonce).second) << nonce;
      EXPECT_EQ(r.body, page_as_served(request == "/" ? "index.html" : request.substr(1), policy));
    }
  }
}

TEST(AssetServer, keeps_decoded_copies_within_its_budget_dropping_the_least_recent) {
  // The recorded size is that of the unpacked file, the same measure that decoded_bytes counts.
  const auto size_of = [](std::string_view key) { return fixture_store().tables().assets.find(key)->size; };
  const std::string a = "/about.html", b = "/index.html", c = "/icons/quark.svg";
  // The budget fits the two pages exactly, so the third file can be kept only if one of them is
  // dropped.
  AssetServer server(fixture_store(), size_of(a) + size_of(b));
  server.resolve(a, kOrigin, false);
  server.resolve(b, kOrigin, false);
  EXPECT_EQ(server.decoded_bytes(), size_of(a) + size_of(b));
  // Being served from the kept copy must count as a use. If only the first insertion counted, a
  // would be the oldest and would be dropped next.
  server.resolve(a, kOrigin, false);  // a is now the most recent
  server.resolve(c, kOrigin, false);  // b goes
  EXPECT_EQ(server.decoded_bytes(), size_of(a) + size_of(c));
  // Holds only while the icon is no larger than index.html, whose room it takes.
  EXPECT_LE(server.decoded_bytes(), size_of(a) + size_of(b));
  // Brotli replies of known files need no copy.
  const std::size_t held = server.decoded_bytes();
  server.resolve(c, kOrigin, true);
  EXPECT_EQ(server.decoded_bytes(), held);

  // A budget smaller than any file keeps nothing and still answers.
  AssetServer tiny(fixture_store(), 1);
  // The second round finds nothing kept from the first, so the file has to be unpacked anew and
  // still come out right.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(as_read(tiny.resolve("/logo.png", kOrigin, false)), fixture_file("logo.png"));
    EXPECT_EQ(as_read(tiny.resolve("/logo.png", kOrigin, true)), fixture_file("logo.png"));
  }
  EXPECT_EQ(tiny.decoded_bytes(), 0u);
}

}  // namespace
}  // namespace lumdra::assets

#endif  // LUMDRA_ASSET_FIXTURE
