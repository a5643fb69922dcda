// Installing a verified update package on Linux: a .tar.gz that holds the
// new executable, a regular file named as the running one (at any depth;
// other entries are ignored) that is a program for this machine. A package
// with an entry outside its own folder (an absolute name, or ".." among its
// names) is refused whole.
//
// The install writes the new file beside the executable as "<name>.new",
// keeps the running one as "<name>.old" (a hard link, else a copy), then
// renames the new file over the executable, so the path always names a
// complete program. The next start removes "<name>.old".
// "<name>.new" is created afresh (a leftover one, or a link in its place, is
// removed first; the file is made exclusively and never through a link).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::shell::update {

// How much a package may unpack to: the whole tar stream, and with it the
// executable's own entry.
inline constexpr std::uint64_t kMaxExpandedBytes = 1ull << 30;

// Streams the regular file named `name` in the gzip-compressed tar `package`
// to `sink`, in pieces. Errors: "update package is not a gzip file: …",
// "update package is not a tar archive", "update package holds no file named
// NAME", "update package holds an entry outside its folder: PATH" (for any
// entry met before the file), "update package expands beyond N bytes"
// (checked as it inflates, so nothing past the limit is produced), or the
// sink's error.
Result<void> extract_executable_to(std::string_view package, std::string_view name,
                                   const std::function<Result<void>(std::string_view)>& sink,
                                   std::uint64_t max_expanded = kMaxExpandedBytes);

// The same, collected into one text.
Result<std::string> extract_executable(std::string_view package, std::string_view name,
                                       std::uint64_t max_expanded = kMaxExpandedBytes);

// Reads `length` bytes at `offset` of the program into `out`; false when
// the program holds fewer.
using ProgramReader = std::function<bool(std::uint64_t offset, void* out, std::size_t length)>;

// Whether the program of `size` bytes that `read` reads runs here: an ELF
// executable or shared object of this machine's class, byte order and
// architecture with at least one loadable segment, whose program headers,
// section headers and every segment's bytes lie within the file. Errors:
// "update package holds an empty executable: NAME", "update package holds
// no executable for this machine: NAME", "update package holds a truncated
// executable: NAME" (headers or segments past its end).
Result<void> check_program(const ProgramReader& read, std::uint64_t size, std::string_view name);

// The environment variable that asks a program to end at once with status 0
// as its entry begins (app::program_entry), once the loader, its libraries
// and its static set-up have run: the check that a new program starts.
inline constexpr const char* kStartProbeVariable = "LUMDRA_UPDATE_PROBE";

// Whether this process was started as such a check.
bool start_probe_requested();

// Checks that the program at `path` starts: runs it with
// kStartProbeVariable set (no arguments, standard streams on /dev/null) and
// waits up to `limit` for status 0. Error "the new program does not start:
// <how it ended>" (its status, its signal, or that it ran past the limit and
// was ended).
using StartProbe = std::function<Result<void>(const std::filesystem::path& path)>;
Result<void> probe_start(const std::filesystem::path& path,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(20'000));

// Replaces `executable` with `contents` (mode 0755) as described above,
// once check_program accepts it.
// On failure the executable is untouched and "<name>.new" is gone.
Result<void> install_executable(const std::filesystem::path& executable, std::string_view contents);

// The same with the executable's entry of `package` streamed into
// "<name>.new", never held whole, and checked (read back from there) before
// it replaces anything.
// Before the rename, `probe` (probe_start unless given) checks that
// "<name>.new" starts; when it does not, the install fails with its error
// ("install failed: the new program does not start: …"), the running
// program stays in place and "<name>.new" is gone.
Result<void> install_from_package(const std::filesystem::path& executable, std::string_view package,
                                  std::uint64_t max_expanded = kMaxExpandedBytes, const StartProbe& probe = {});

// "<executable>.old" / "<executable>.new".
std::filesystem::path previous_path(const std::filesystem::path& executable);
std::filesystem::path staged_path(const std::filesystem::path& executable);

// Removes the kept previous executable, if any; for the start of the new one.
void remove_previous(const std::filesystem::path& executable);

}  // namespace lumdra::shell::update
