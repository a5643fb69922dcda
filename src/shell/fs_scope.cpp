/*
 * Decides whether a path may be used by comparing it with granted patterns and with entries added
 * at run time. resolve() normalises the text, judge() follows the links on disk and yields two
 * forms of the path, and admits_resolved() puts both to admits_one(), which asks the deny patterns
 * first, then the allow patterns, then the run-time entries. Variable folders and run-time entries
 * are stored with their links resolved, like the paths they are compared with. The three lists
 * share one mutex, which is taken after the disk work. A separate table maps a host to its scope.
 */
#include "shell/fs_scope.hpp"

#include <sys/stat.h>

#include <deque>
#include <map>
#include <optional>
#include <system_error>

#include "shell/permissions.hpp"
#include "base/wildcard.hpp"

namespace fs = std::filesystem;

namespace lumdra::shell {

namespace {

constexpr int kMaxLinkHops = 40;

// `p` normalised lexically, without a trailing slash.
fs::path normal_form(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // A trailing slash survives lexically_normal as an empty last name, so "/a/b/" is cut to "/a/b"
  // here. The root has no name to keep and stays "/".
  if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

// The absolute, normalised path `text` names; nothing when it is relative or
// holds a NUL byte.
std::optional<fs::path> absolute_normal(std::string_view text) {
  if (text.empty() || text[0] != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
  return normal_form(fs::path(std::string(text)));
}

// `p` (absolute, normalised) with every link along it resolved, the last
// name included; dangling links are followed to where they point. From the
// first name that does not exist on, the rest is appended as it stands.
// Nothing when the links loop.
std::optional<fs::path> resolve_links(const fs::path& p) {
  std::deque<std::string> todo;
  for (const auto& part : p.relative_path()) todo.push_back(part.string());
  fs::path out = "/";
  int hops = 0;
  // Set at the first name that lstat cannot find; later names are then appended without a lookup.
  bool missing = false;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    // `p` is normalised, so ".." can only come from a link's target. The links in `out` are
    // already resolved, so its parent is the real folder.
    if (name == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / name;
    struct stat st {};
    if (missing || ::lstat(next.c_str(), &st) != 0) {
      missing = true;
      out = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(next);
      continue;
    }
    // Forty links are followed; the next one counts as a loop and gives nothing.
    if (++hops > kMaxLinkHops) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    // A relative target continues from `out`, the folder that holds the link; an absolute one
    // starts again at the root.
    if (target.is_absolute()) out = "/";
    std::deque<std::string> parts;
    for (const auto& part : target.relative_path()) parts.push_back(part.string());
    // The target's names go in front of those still to do. With /a/link/x and link -> ../b, `out`
    // is /a and the list becomes "..", "b", "x", which ends at /b/x.
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return normal_form(out);
}

// The link-level form (resolved folder, own name kept) and the target form.
struct Judged {
  fs::path link_level;
  fs::path target;
};

// Both forms are equal unless the last name is itself a link: for /d/l -> /etc/x they are /d/l and
// /etc/x. The root has no own name to split off, so it is returned as it stands.
std::optional<Judged> judge(const fs::path& normal) {
  if (normal == normal.root_path()) return Judged{normal, normal};
  auto folder = resolve_links(normal.parent_path());
  auto target = resolve_links(normal);
  if (!folder || !target) return std::nullopt;
  return Judged{normal_form(*folder / normal.filename()), *target};
}

std::vector<std::string> names_of(const fs::path& p) {
  std::vector<std::string> names;
  for (const auto& part : p.relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  return names;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Compares whole names, so /a/bc is not under /a/b. A folder counts as under itself.
bool is_under(const fs::path& p, const fs::path& dir) {
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

}  // namespace

// One compiled pattern, a list of segments matched against the names of a path. A pattern without
// segments matches the root alone.
struct FsScope::Pattern {
  enum class Kind { literal, glob, any_depth };
  struct Segment {
    Kind kind;
    std::string text;
  };
  std::vector<Segment> segments;
  bool literal_leading_dot = false;

  bool matches(const std::vector<std::string>& names) const { return match_from(0, names, 0); }

 private:
  // With the leading-dot rule on, "*" does not take ".ssh" but ".*" does, since the segment itself
  // begins with a dot.
  bool wildcard_may_take(const std::string& name, const Segment& seg) const {
    return !(literal_leading_dot && !name.empty() && name[0] == '.' && !(seg.text.starts_with('.')));
  }

  // Matches the segments from `si` on against the names from `ni` on, and succeeds only when both
  // run out together.
  bool match_from(std::size_t si, const std::vector<std::string>& names, std::size_t ni) const {
    if (si == segments.size()) return ni == names.size();
    const Segment& seg = segments[si];
    if (seg.kind == Kind::any_depth) {
      const bool last = si + 1 == segments.size();
      for (std::size_t take = last ? 1 : 0; ni + take <= names.size(); ++take) {
        if (take > 0 && !wildcard_may_take(names[ni + take - 1], seg)) break;
        if (match_from(si + 1, names, ni + take)) return true;
      }
      return false;
    }
    if (ni == names.size()) return false;
    const std::string& name = names[ni];
    if (seg.kind == Kind::literal) {
      if (name != seg.text) return false;
    } else if (!wildcard_may_take(name, seg) || !wildcard_match(seg.text, name)) {
      return false;
    }
    return match_from(si + 1, names, ni + 1);
  }
};

// A run-time grant. `path` is already normalised and resolved, so plain comparison is enough.
struct FsScope::Entry {
  fs::path path;
  enum class Kind { file, children, below } kind;

  bool admits(const fs::path& p) const {
    switch (kind) {
      case Kind::file: return p == path;
      case Kind::children: return p == path || p.parent_path() == path;
      case Kind::below: return is_under(p, path);
    }
    return false;
  }
};

namespace {

std::optional<fs::path> variable_folder(std::string_view name, const platform::UserDirs& d) {
  if (name == "HOME") return d.home;
  if (name == "DOCUMENT") return d.document;
  if (name == "DOWNLOAD") return d.download;
  if (name == "DESKTOP") return d.desktop;
  if (name == "APPDATA" || name == "APPLOCALDATA") return d.app_data;
  if (name == "APPCACHE") return d.app_cache;
  if (name == "APPCONFIG") return d.app_config;
  if (name == "TEMP") return d.temp;
  return std::nullopt;
}

}  // namespace

std::string forbidden_path_text(std::string_view path) { return "forbidden path: " + std::string(path); }

// Defined here, where Pattern and Entry are complete types, because the vectors of them need that
// to be built and destroyed.
FsScope::FsScope() = default;
FsScope::~FsScope() = default;

// Compiles both lists first and swaps them in under one lock, so a concurrent check sees either
// the old pair or the new one. Run-time entries are kept.
void FsScope::set_granted(const shell::Scope& scope, const platform::UserDirs& dirs, bool require_literal_leading_dot) {
  const auto compile = [&](const std::string& text) -> std::optional<Pattern> {
    Pattern pattern;
    pattern.literal_leading_dot = require_literal_leading_dot;
    std::string_view rest = text;
    if (rest.starts_with('$')) {
      const std::size_t slash = rest.find('/');
      // For "$HOME/x" the slash is at 5, so four characters after the '$' are taken; without a
      // slash the rest of the text is the name.
      auto folder = variable_folder(rest.substr(1, slash == std::string_view::npos ? slash : slash - 1), dirs);
      if (!folder || !folder->is_absolute()) return std::nullopt;
      auto resolved = resolve_links(normal_form(*folder));
      if (!resolved) return std::nullopt;
      // Added as literal segments, so a '*' in a real folder name is not read as a wildcard.
      for (auto& name : names_of(*resolved)) pattern.segments.push_back({Pattern::Kind::literal, std::move(name)});
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    } else if (!rest.starts_with('/')) {
      return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
      const std::size_t slash = rest.find('/', start);
      const std::string_view seg = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (!seg.empty() && seg != ".") {
        // Judged paths hold no "..", so a pattern with one is dropped as a whole.
        if (seg == "..") return std::nullopt;
        const auto kind = seg == "**"           ? Pattern::Kind::any_depth
                          : has_wildcard(seg) ? Pattern::Kind::glob
                                               : Pattern::Kind::literal;
        pattern.segments.push_back({kind, std::string(seg)});
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return pattern;
  };

  std::vector<Pattern> allow, deny;
  for (const shell::ScopeValue& v : scope.allow) {
    if (!v.path) continue;
    if (auto p = compile(*v.path)) allow.push_back(std::move(*p));
  }
  for (const shell::ScopeValue& v : scope.deny) {
    if (!v.path) continue;
    if (auto p = compile(*v.path)) deny.push_back(std::move(*p));
  }
  std::lock_guard lock(mutex_);
  allow_ = std::move(allow);
  deny_ = std::move(deny);
}

// Relative paths and looping links are ignored silently. A link is entered in both of its forms,
// because admits_resolved() asks for both.
void FsScope::allow_file(const fs::path& path) {
  auto normal = absolute_normal(path.string());
  if (!normal) return;
  auto judged = judge(*normal);
  if (!judged) return;
  std::lock_guard lock(mutex_);
  runtime_.push_back({judged->link_level, Entry::Kind::file});
  if (judged->target != judged->link_level) runtime_.push_back({judged->target, Entry::Kind::file});
}

void FsScope::allow_directory(const fs::path& path, bool recursive) {
  auto normal = absolute_normal(path.string());
  if (!normal) return;
  auto judged = judge(*normal);
  if (!judged) return;
  const auto kind = recursive ? Entry::Kind::below : Entry::Kind::children;
  std::lock_guard lock(mutex_);
  runtime_.push_back({judged->link_level, kind});
  if (judged->target != judged->link_level) runtime_.push_back({judged->target, kind});
}

// The caller holds mutex_. A deny pattern wins over allow patterns and also over run-time entries.
bool FsScope::admits_one(const fs::path& p) const {
  const std::vector<std::string> names = names_of(p);
  for (const Pattern& d : deny_) {
    if (d.matches(names)) return false;
  }
  for (const Pattern& a : allow_) {
    if (a.matches(names)) return true;
  }
  for (const Entry& e : runtime_) {
    if (e.admits(p)) return true;
  }
  return false;
}

// One lock covers both questions, so the lists cannot change between them.
bool FsScope::admits_resolved(const fs::path& link_level, const fs::path& target) const {
  std::lock_guard lock(mutex_);
  return admits_one(link_level) && (target == link_level || admits_one(target));
}

bool FsScope::admits(std::string_view path) const { return resolve(path).ok(); }

// Malformed, looping and refused paths all fail with the same text. The link-level form is
// returned, so that removing a link, for example, acts on the link and not on its target.
Result<fs::path> FsScope::resolve(std::string_view path) const {
  auto normal = absolute_normal(path);
  if (!normal) return fail(forbidden_path_text(path));
  auto judged = judge(*normal);
  if (!judged || !admits_resolved(judged->link_level, judged->target)) return fail(forbidden_path_text(path));
  return judged->link_level;
}

namespace {

// The attachments, keyed by host. Expired entries are dropped as new ones come.
class AttachedScopes {
 public:
  void attach(const PluginHost* host, const std::shared_ptr<FsScope>& scope) {
    std::lock_guard lock(mutex_);
    // Besides saving space, this drops the addresses of hosts whose scopes are gone.
    std::erase_if(scopes_, [](const auto& entry) { return entry.second.expired(); });
    scopes_[host] = scope;
  }
  std::shared_ptr<FsScope> find(const PluginHost* host) const {
    std::lock_guard lock(mutex_);
    auto it = scopes_.find(host);
    return it == scopes_.end() ? nullptr : it->second.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::map<const PluginHost*, std::weak_ptr<FsScope>> scopes_;
};

// Created on first use; the language makes that initialisation safe across threads.
AttachedScopes& attached() {
  static AttachedScopes scopes;
  return scopes;
}

}  // namespace

void attach_fs_scope(const PluginHost& host, const std::shared_ptr<FsScope>& scope) {
  attached().attach(&host, scope);
}

std::shared_ptr<FsScope> attached_fs_scope(const PluginHost& host) { return attached().find(&host); }

}  // namespace lumdra::shell
