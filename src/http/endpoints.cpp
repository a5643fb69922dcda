/*
 * Keeps the service addresses and domains in one process-wide table guarded by a shared mutex. The
 * built-in JSON is parsed once, on first use, and the live table starts as a copy of it. Readers
 * take the lock shared and get copies of the strings, so nothing they hold changes when an
 * override lands. Overrides are checked against a copy of the live table, which replaces it only
 * when all of them pass.
 */
#include "http/endpoints.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "base/panic.hpp"

namespace lumdra::http {
namespace {

// The included file is the initializer itself, so it has to be a string literal expression. Its
// text has to be valid JSON with "roles" and "domains" objects, since parse() and at() throw
// otherwise.
constexpr std::string_view kBuiltIn =
#include "endpoints_table.inc"
    ;

// std::less<> lets find() take a string_view without building a std::string for the lookup.
struct Table {
  std::map<std::string, std::string, std::less<>> roles;
  std::map<std::string, std::string, std::less<>> domains;
};

Table parse_built_in() {
  const Json doc = Json::parse(kBuiltIn);
  Table table;
  for (const auto& [key, value] : doc.at("roles").items()) table.roles[key] = value.get<std::string>();
  for (const auto& [key, value] : doc.at("domains").items()) table.domains[key] = value.get<std::string>();
  return table;
}

const Table& built_in() {
  static const Table table = parse_built_in();
  return table;
}

std::shared_mutex& table_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Takes no lock itself: callers hold table_mutex() while they touch the contents. Overrides and
// resets assign into this same object, so a reference to one of its maps stays good.
Table& current() {
  static Table table = built_in();
  return table;
}

// "http://host[:port]" or "https://…": nothing after the authority.
bool valid_base(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == ':') return false;
  for (const char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    // Refusing '/' also refuses a trailing slash, so a caller can append a path that starts with
    // one. The unsigned cast keeps bytes from 0x80 up out of the control range.
    if (b <= 0x20 || b == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return false;
  }
  return true;
}

Result<void> apply(const Json& section, std::string_view what,
                   std::map<std::string, std::string, std::less<>>& target, bool addresses) {
  if (!section.is_object()) return fail("endpoints: \"" + std::string(what) + "\" must be an object");
  for (const auto& [key, value] : section.items()) {
    // Overrides can replace entries but not add them, so a misspelt key is an error instead of an
    // entry nobody reads.
    if (!target.contains(key)) return fail("endpoints: unknown " + std::string(what) + " key \"" + key + "\"");
    if (!value.is_string()) return fail("endpoints: \"" + key + "\" must be a text");
    const auto& text = value.get_ref<const std::string&>();
    if (addresses && !valid_base(text)) {
      return fail("endpoints: \"" + key + "\" must be http(s)://host[:port], got \"" + text + "\"");
    }
    if (!addresses && text.empty()) return fail("endpoints: \"" + key + "\" must not be empty");
    target[key] = text;
  }
  return ok();
}

std::string lookup(const std::map<std::string, std::string, std::less<>>& map, std::string_view key,
                   std::string_view what) {
  std::shared_lock lock(table_mutex());
  const auto it = map.find(key);
  if (it == map.end()) panic("unknown endpoint " + std::string(what) + ": " + std::string(key));
  return it->second;
}

}  // namespace

std::string endpoint(std::string_view role) { return lookup(current().roles, role, "role"); }

std::string service_domain(std::string_view name) { return lookup(current().domains, name, "domain"); }

std::vector<std::string> service_domains() {
  std::shared_lock lock(table_mutex());
  std::vector<std::string> out;
  for (const auto& [name, domain] : current().domains) out.push_back(domain);
  return out;
}

Result<void> override_endpoints(const Json& overrides) {
  if (!overrides.is_object()) return fail("endpoints: expected a JSON object");
  // Held from the copy to the swap; with a gap between them, two overrides at once could lose
  // one's changes.
  std::unique_lock lock(table_mutex());
  Table next = current();
  for (const auto& [key, value] : overrides.items()) {
    Result<void> applied = key == "roles"     ? apply(value, "roles", next.roles, true)
                           : key == "domains" ? apply(value, "domains", next.domains, false)
                                              : fail("endpoints: unknown section \"" + key + "\"");
    if (!applied) return applied;
  }
  current() = std::move(next);
  return ok();
}

Result<void> override_endpoints_text(std::string_view json_text) {
  // The false turns parse exceptions off; bad text comes back as a discarded value instead.
  const Json doc = Json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return fail("endpoints: not valid JSON");
  return override_endpoints(doc);
}

void reset_endpoints() {
  std::unique_lock lock(table_mutex());
  current() = built_in();
}

}  // namespace lumdra::http
