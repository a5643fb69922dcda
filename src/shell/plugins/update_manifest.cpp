/*
 * Turns a manifest's JSON into a record for one platform and orders semantic versions. Parsing
 * stops at the first problem with an error text, so a returned manifest has a parsed version and a
 * non-empty url and signature. The comparison works on versions parsed beforehand and has no
 * failure case.
 */
#include "shell/plugins/update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::shell::update {
namespace {

bool numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release precedence: identifiers left to right, numbers below words.
int compare_pre(std::string_view a, std::string_view b) {
  // An empty text means a full release, which ranks above any of its pre-releases.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    const auto da = a.find('.'), db = b.find('.');
    const std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    int c;
    if (numeric(ia) && numeric(ib)) {
      // Without leading zeros, the longer number is the larger, so "9" ranks below "10" although
      // it sorts after it as text. Nothing is converted, so long numbers cannot overflow.
      c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    } else if (numeric(ia) != numeric(ib)) {
      c = numeric(ia) ? -1 : 1;
    } else {
      c = ia.compare(ib);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    const bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
    // When all shared identifiers are equal, the one with more ranks higher: "beta" is below
    // "beta.1".
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

// A member of another type counts as absent, just like a missing one.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Numbers decide first, so 1.10.0 is above 1.9.0; the pre-release only breaks a tie.
int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre(a.pre, b.pre);
}

Result<Manifest> parse_manifest(std::string_view body, std::string_view platform) {
  Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return fail("update manifest is not JSON");
  Manifest m;
  auto version = text_member(doc, "version");
  if (!version) return fail("update manifest has no valid `version`: missing");
  std::string_view v = *version;
  // One leading "v" is accepted, and version_text is stored without it.
  if (v.starts_with('v')) v.remove_prefix(1);
  auto parsed = parse_semver(v);
  if (!parsed) return fail("update manifest has no valid `version`: " + *version);
  m.version = *parsed;
  m.version_text = std::string(v);
  m.notes = text_member(doc, "notes");
  m.pub_date = text_member(doc, "pub_date");

  // Without a "platforms" member the document itself is the entry; with one, top-level url and
  // signature are not consulted.
  const Json* entry = &doc;
  if (const auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object() || !platforms->contains(platform)) {
      return fail("the platform " + std::string(platform) + " was not found in the update manifest");
    }
    // This operator would insert a missing key, so the contains check has to come first.
    entry = &(*platforms)[std::string(platform)];
    if (!entry->is_object()) return fail("the update manifest entry for " + std::string(platform) + " is not an object");
  }
  auto url = text_member(*entry, "url");
  if (!url || url->empty()) return fail("the update manifest entry for " + std::string(platform) + " has no `url`");
  auto signature = text_member(*entry, "signature");
  if (!signature || signature->empty()) {
    return fail("the update manifest entry for " + std::string(platform) + " has no `signature`");
  }
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  m.raw_json = std::string(body);
  return m;
}

}  // namespace lumdra::shell::update
