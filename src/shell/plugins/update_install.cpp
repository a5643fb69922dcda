/*
 * Unpacks one executable from a gzip-compressed tar held in memory, checks it and swaps it in for
 * the running one. Data flows in one pass: inflate fills a buffer, the tar reader cuts the stream
 * into entries, and the matching file's bytes go to a sink that writes the staged file. That file
 * is read back for an ELF check and started once as a trial before the old program is kept under a
 * second name and the new one renamed into place. A caller holding the whole program in memory
 * skips the unpacking and the trial start.
 */
#include "shell/plugins/update_install.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <bit>
#include <cstddef>
#include <cerrno>
#include <optional>
#include <cstring>
#include <functional>
#include <vector>
#include <system_error>
#include <type_traits>

#include "base/write_all.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace lumdra::shell::update {
namespace {

// A NUL-terminated field of a tar header.
std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// Reads a tar number field: leading spaces are skipped and the first character that is not an
// octal digit ends it, so "00000001750" gives 1000. A field without digits gives nullopt rather
// than 0. Twelve digits make at most 36 bits, so the sum cannot overflow.
std::optional<std::uint64_t> octal(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return v;
}

// The "path" record of a pax extended header, or "".
std::string pax_path(std::string_view records) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) break;
    std::size_t length = 0;
    // The length counts the whole record, including its own digits, the space and the newline. In
    // "12 path=a/b\n" the space is at 2, so the record text is 12 - 2 - 2 = 8 characters,
    // "path=a/b".
    for (char c : records.substr(0, space)) length = length * 10 + static_cast<std::size_t>(c - '0');
    if (length <= space || length > records.size()) break;
    std::string_view record = records.substr(space + 1, length - space - 2);  // without the newline
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return {};
}

// Whether the entry path leaves the package's folder: absolute, or with a
// ".." among its names.
bool leaves_package(std::string_view path) {
  if (path.starts_with('/')) return true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    // Whole names are compared, so "a/../b" is caught while "a/..b" passes.
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Trailing slashes are dropped first, so "dir/app/" gives "app" and not an empty name.
std::string base_name(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The ustar stream, fed as it inflates: the bytes of the regular file named
// `name` (at any depth; GNU long names and pax paths understood) go to the
// sink, everything else is skipped without being kept.
class TarReader {
 public:
  // Both the name and the sink are kept by reference, so they must outlive the reader.
  TarReader(std::string_view name, const std::function<Result<void>(std::string_view)>& sink)
      : name_(name), sink_(sink) {}

  // True once the file is complete.
  Result<bool> feed(std::string_view bytes) {
    // A call may carry any slice of the stream: state, header and counters persist between calls,
    // so headers and file data can be split anywhere. Each turn consumes at most what the current
    // state still needs.
    while (!bytes.empty() && !ended_) {
      switch (state_) {
        case State::header: {
          const std::size_t take = std::min(bytes.size(), 512 - header_.size());
          header_.append(bytes.substr(0, take));
          bytes.remove_prefix(take);
          // The block is still incomplete; the next call appends the rest.
          if (header_.size() < 512) break;
          if (auto read = read_header(); !read) return std::move(read).take_error();
          header_.clear();
          break;
        }
        case State::data: {
          const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_));
          const std::string_view piece = bytes.substr(0, take);
          bytes.remove_prefix(take);
          left_ -= take;
          if (kind_ == Entry::target) {
            if (auto sent = sink_(piece); !sent) return std::move(sent).take_error();
            // Stops at the file's last byte without reading its padding or later entries, which
            // are therefore not examined.
            if (left_ == 0) {
              found_ = true;
              return true;
            }
          } else if (kind_ == Entry::meta) {
            meta_.append(piece);
          }
          if (left_ == 0) end_entry();
          break;
        }
        case State::padding: {
          const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_));
          bytes.remove_prefix(take);
          left_ -= take;
          if (left_ == 0) state_ = State::header;
          break;
        }
      }
    }
    return false;
  }

  // At the end of the stream.
  Result<void> finish() const {
    // A file found earlier settles the outcome. Otherwise, ending inside an entry's data or
    // without one valid header means the stream was no whole archive, which is told apart from an
    // archive that lacks the name.
    if (found_) return ok();
    if (state_ == State::data || !any_header_) return fail("update package is not a tar archive");
    return fail("update package holds no file named " + std::string(name_));
  }

 private:
  enum class State { header, data, padding };
  enum class Entry { target, meta, other };
  // GNU long names and pax headers are read into memory up to this size.
  static constexpr std::uint64_t kMaxMeta = 1 << 20;

  Result<void> read_header() {
    const char* h = header_.data();
    // A block of zeros marks the end of a tar archive. One is enough here, and whatever follows is
    // ignored.
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) {
      ended_ = true;
      return ok();
    }
    const auto size = octal(h + 124, 12);
    // Size is at offset 124 and the magic at 257 of the ustar header. Only the first five magic
    // characters are compared, because GNU tar follows them with a space where POSIX has a NUL.
    if (!size || std::string_view(h + 257, 5) != "ustar") return fail("update package is not a tar archive");
    any_header_ = true;
    type_ = h[156];
    std::string path;
    // A name collected from a preceding long-name or pax entry replaces the header's own, which
    // may be cut short at 100 characters. It is cleared so that it does not carry over to later
    // entries.
    if (!long_name_.empty()) {
      path = std::move(long_name_);
      long_name_.clear();
    } else {
      const std::string prefix = field(h + 345, 155);
      path = prefix.empty() ? field(h, 100) : prefix + "/" + field(h, 100);
    }
    if (type_ == 'L' || type_ == 'x') {
      // Checked before any data is taken, so the buffer for names cannot grow past the limit
      // whatever size the header states.
      if (*size > kMaxMeta) return fail("update package is not a tar archive");
      kind_ = Entry::meta;
    } else if (leaves_package(path)) {
      return fail("update package holds an entry outside its folder: " + path);
    } else if ((type_ == '0' || type_ == '\0') && base_name(path) == name_) {
      kind_ = Entry::target;
    } else {
      kind_ = Entry::other;
    }
    left_ = *size;
    // Entry data is filled up to whole 512-byte blocks. A size of 1000 leaves 1000 % 512 = 488, so
    // 24 bytes follow; the outer modulo turns 512 into 0 for exact multiples.
    padding_ = (512 - *size % 512) % 512;
    state_ = State::data;
    // An empty entry has no data bytes to trigger its end in feed, so it is finished here. For the
    // wanted file this means the sink is not called at all, and check_program later reports the
    // empty executable.
    if (left_ == 0) {
      if (kind_ == Entry::target) {
        found_ = true;
        ended_ = true;
        return ok();
      }
      end_entry();
    }
    return ok();
  }

  void end_entry() {
    if (kind_ == Entry::meta) {
      // A GNU long name is stored with a closing NUL, which is cut off. A pax header without a
      // path record gives an empty text, and the next header then uses its own name.
      long_name_ = type_ == 'L' ? field(meta_.data(), meta_.size()) : pax_path(meta_);
      meta_.clear();
    }
    // The same counter now counts the padding; with none left, the next byte already belongs to a
    // header.
    left_ = padding_;
    state_ = left_ == 0 ? State::header : State::padding;
  }

  std::string_view name_;
  const std::function<Result<void>(std::string_view)>& sink_;
  State state_ = State::header;
  Entry kind_ = Entry::other;
  char type_ = 0;
  std::string header_;
  std::string meta_;
  std::string long_name_;
  std::uint64_t left_ = 0;
  std::uint64_t padding_ = 0;
  bool any_header_ = false;
  bool found_ = false;
  bool ended_ = false;
};

}  // namespace

Result<void> extract_executable_to(std::string_view package, std::string_view name,
                                   const std::function<Result<void>(std::string_view)>& sink,
                                   std::uint64_t max_expanded) {
  TarReader tar(name, sink);
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapping.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("update package is not a gzip file: inflate init failed");
  std::string_view input = package;
  std::uint64_t expanded = 0;
  std::vector<char> buffer(256 * 1024);
  int rc = Z_OK;
  Result<void> outcome = ok();
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && !input.empty()) {
      // zlib counts its input in an unsigned int, so a large package is handed over in pieces of
      // at most 1 GiB.
      const std::size_t take = std::min<std::size_t>(input.size(), 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      z.avail_in = static_cast<uInt>(take);
      input.remove_prefix(take);
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // Z_BUF_ERROR means inflate could make no progress: the output buffer is empty on each turn,
      // so the input has run out before the stream's end.
      const std::string why = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "truncated" : "inflate error");
      outcome = fail("update package is not a gzip file: " + why);
      break;
    }
    const std::size_t produced = buffer.size() - z.avail_out;
    expanded += produced;
    // Compared before the piece is fed on, so output that crosses the limit does not reach the
    // sink.
    if (expanded > max_expanded) {
      outcome = fail("update package expands beyond " + std::to_string(max_expanded) + " bytes");
      break;
    }
    auto fed = tar.feed(std::string_view(buffer.data(), produced));
    if (!fed) {
      outcome = std::move(fed).take_error();
      break;
    }
    if (*fed) break;  // the executable is out: the rest is not needed
  }
  // Each break above leads here, so zlib's state is released on failure and on an early finish as
  // well.
  inflateEnd(&z);
  if (!outcome) return outcome;
  return tar.finish();
}

Result<std::string> extract_executable(std::string_view package, std::string_view name, std::uint64_t max_expanded) {
  std::string out;
  auto done = extract_executable_to(
      package, name,
      [&](std::string_view piece) -> Result<void> {
        // Pieces are appended as they arrive; if extraction fails later, the partial text is
        // dropped with the error.
        out.append(piece);
        return ok();
      },
      max_expanded);
  if (!done) return std::move(done).take_error();
  return out;
}

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kThisMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kThisMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kThisMachine = EM_RISCV;
#else
#error "no ELF machine number for this target"
#endif
// Class and byte order follow this build, not the kernel: a 32-bit build accepts only 32-bit
// programs, even on a 64-bit system.
constexpr unsigned char kThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kThisData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

}  // namespace

namespace {

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

}  // namespace

// Goes from cheap to detailed: size, ELF identity, table bounds, then each segment. Every range is
// compared with the size before anything relies on it, and the reader may be backed by memory or
// by a file.
Result<void> check_program(const ProgramReader& read, std::uint64_t size, std::string_view name) {
  if (size == 0) return fail("update package holds an empty executable: " + std::string(name));
  const auto refused = [&] { return fail("update package holds no executable for this machine: " + std::string(name)); };
  const auto truncated = [&] { return fail("update package holds a truncated executable: " + std::string(name)); };
  Ehdr header{};
  if (size < sizeof header || !read(0, &header, sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return refused();
  }
  if (header.e_ident[EI_CLASS] != kThisClass || header.e_ident[EI_DATA] != kThisData) return refused();
  if ((header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_machine != kThisMachine) return refused();
  // What the loader reads: the program headers and every segment's bytes;
  // the section headers when the file names them.
  const auto within = [size](std::uint64_t offset, std::uint64_t length) {
    // Written as a subtraction because the sum could wrap: with size 100, offset 40 and length
    // 2^64 - 1, the sum would be 39 and pass, while the length is plainly more than 60.
    return offset <= size && length <= size - offset;
  };
  // The table is read below as an array of Phdr, so entries of another size would be misread.
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr)) return refused();
  if (!within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Phdr))) return truncated();
  if (header.e_shoff != 0 && !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize)) {
    return truncated();
  }
  std::vector<Phdr> segments(header.e_phnum);
  if (!read(header.e_phoff, segments.data(), segments.size() * sizeof(Phdr))) return truncated();
  bool loads = false;
  for (const Phdr& segment : segments) {
    if (segment.p_type == PT_LOAD) {
      loads = true;
      // A segment may take more memory than file bytes, the rest being zero-filled, but not less.
      if (segment.p_filesz > segment.p_memsz) return refused();
    }
    // Applies to all segments, not only the loadable ones, so a file cut short anywhere in them is
    // noticed.
    if (!within(segment.p_offset, segment.p_filesz)) return truncated();
  }
  if (!loads) return refused();
  return ok();
}

namespace {

// Gives probe_start a one-argument form: its default time limit is not part of its type, so it
// cannot itself become a StartProbe.
Result<void> probe_start_default(const fs::path& path) { return probe_start(path); }

}  // namespace

// The suffix is added to the full path, so both names stay in the executable's folder, where a
// hard link and an atomic rename can work.
fs::path previous_path(const fs::path& executable) { return fs::path(executable.string() + ".old"); }
fs::path staged_path(const fs::path& executable) { return fs::path(executable.string() + ".new"); }

void remove_previous(const fs::path& executable) {
  // Errors are swallowed on purpose: a missing file is the usual case, and a leftover is no reason
  // to stop a start.
  std::error_code ec;
  fs::remove(previous_path(executable), ec);
}

namespace {

// Writes "<name>.new" through `write` into a freshly made file, checks that
// it starts (`probe`, when given), keeps the running executable as
// "<name>.old" and renames the new file over it.
Result<void> install_staged(const fs::path& executable, const std::function<Result<void>(int fd)>& write,
                            const StartProbe& probe = {}) {
  const fs::path staged = staged_path(executable);
  const fs::path previous = previous_path(executable);
  auto discard = [&](std::string why) -> Result<void> {
    ::unlink(staged.c_str());
    return fail("install failed: " + why);
  };
  // A leftover of an interrupted install, or anything put in its place: a
  // link is removed itself, never followed.
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
    return fail("install failed: " + staged.string() + ": " + os_error_text(errno));
  }
  {
    // Opened for reading too, since install_from_package reads the file back through this
    // descriptor. O_EXCL fails if something has appeared under the name since the unlink.
    UniqueFd fd(::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!fd) return fail("install failed: " + staged.string() + ": " + os_error_text(errno));
    if (auto written = write(fd.get()); !written) return discard(written.error());
    // The umask may have reduced the mode given to open, so it is set again. Syncing before the
    // rename keeps a crash from leaving the executable's name on data that had not reached the
    // disk.
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) return discard(os_error_text(errno));
  }
  // Must come after the block above has closed the descriptor: Linux refuses to run a file that is
  // still open for writing.
  if (probe) {
    if (auto started = probe(staged); !started) return discard(started.error());
  }
  std::error_code ec;
  fs::remove(previous, ec);
  // link fails if the target exists, hence the removal first. Both names then share one inode, and
  // the rename below redirects only the executable's name, leaving the old program under the
  // other. File systems without hard links get a copy.
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    fs::copy_file(executable, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) return discard("keeping " + previous.string() + ": " + ec.message());
  }
  // The rename swaps the name in one step, so a reader finds either the old or the new program.
  // Until it succeeds the executable's path is unchanged.
  if (::rename(staged.c_str(), executable.c_str()) != 0) return discard(os_error_text(errno));
  // Syncing the folder makes the rename itself durable. The new program is already in place, so a
  // failure here is not reported.
  UniqueFd dir(::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return ok();
}

}  // namespace

Result<void> install_executable(const fs::path& executable, std::string_view contents) {
  const auto from_contents = [contents](std::uint64_t offset, void* out, std::size_t length) {
    if (offset > contents.size() || length > contents.size() - offset) return false;
    std::memcpy(out, contents.data() + offset, length);
    return true;
  };
  // Runs before anything touches the disk, so refused contents leave no staged file. No probe is
  // passed on below, so this path does not try a start.
  if (auto program = check_program(from_contents, contents.size(), executable.filename().string()); !program) {
    return program;
  }
  return install_staged(executable, [&](int fd) { return write_all(fd, contents); });
}

bool start_probe_requested() {
  const char* value = std::getenv(kStartProbeVariable);
  // A variable set to an empty text counts as not set.
  return value != nullptr && *value != '\0';
}

Result<void> probe_start(const fs::path& path, std::chrono::milliseconds limit) {
  const auto failed = [](const std::string& how) { return fail("the new program does not start: " + how); };
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    // An inherited value is left out so that the variable appears once. The "=" in the prefix
    // keeps variables whose names merely begin the same way.
    if (!std::string_view(*e).starts_with(std::string(kStartProbeVariable) + "=")) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kStartProbeVariable) + "=1");
  std::vector<char*> envp;
  // The pointers are taken only once the list is complete, because growing it could move the
  // strings and leave them dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = path.string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) return failed(os_error_text(spawned));

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Polls without blocking so that the limit can be enforced; 0 means still running. The status
    // is looked at before the deadline, so a program that has just ended is judged by its result.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return failed(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The killed child has been waited for by now, so no zombie process remains.
      return failed("still running after " + std::to_string(limit.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only a normal exit with status 0 passes; a signal or any other status is reported as a
  // failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
  if (WIFSIGNALED(status)) return failed("ended by signal " + std::to_string(WTERMSIG(status)));
  return failed("exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

Result<void> install_from_package(const fs::path& executable, std::string_view package, std::uint64_t max_expanded,
                                  const StartProbe& probe) {
  // The package's own failure (no such file, not a tar) keeps its text; a
  // write failure reads as an install failure.
  std::optional<Error> package_failure;
  // The package has to hold a file named like the installed executable, so a renamed installation
  // looks for its new name.
  const std::string name = executable.filename().string();
  auto installed = install_staged(executable, [&](int fd) -> Result<void> {
    std::uint64_t size = 0;
    auto done = extract_executable_to(
        package, name,
        [&](std::string_view piece) {
          // Counts what was streamed, which becomes the size that check_program holds the headers
          // against.
          size += piece.size();
          return write_all(fd, piece);
        },
        max_expanded);
    // Checked as written, read back from the staged file.
    const auto from_file = [fd](std::uint64_t offset, void* out, std::size_t length) {
      auto* at = static_cast<char*>(out);
      while (length > 0) {
        // pread leaves the file position alone and may return fewer bytes than asked, hence the
        // loop. A return of 0 is the end of the file and makes the read fail.
        const ssize_t n = ::pread(fd, at, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
      }
      return true;
    };
    if (done) done = check_program(from_file, size, name);
    // The text's beginning tells the two kinds apart: extraction and check errors start with
    // "update package", while a failed write does not and keeps the install prefix.
    if (!done && done.error().starts_with("update package")) package_failure = fail(done.error());
    return done;
  }, probe ? probe : StartProbe(probe_start_default));
  if (!installed && package_failure) return *package_failure;
  return installed;
}

}  // namespace lumdra::shell::update
