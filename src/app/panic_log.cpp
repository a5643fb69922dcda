/*
 * Records panics and fatal failures on standard error and in panic.log, by two separate paths.
 * Ordinary panics go through a hook that formats with the standard library and then calls the
 * previous hook. Fatal signals cannot rely on allocation or locale functions, so their handler
 * uses a fixed buffer together with a path and UTC offset prepared at installation. The terminate
 * handler reports through the panic machinery; both fatal handlers end the process with the same
 * status.
 */
#include "app/panic_log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>
#include <system_error>

#include "base/log_line.hpp"

namespace lumdra::app {

namespace {

constexpr std::string_view kStderrTag = "[lumdra-panic] ";
constexpr int kFatalExitStatus = 101;

std::string location_text(const PanicInfo& info) {
  if (!info.location) return "<unknown location>";
  return std::string(info.location->file_name()) + ":" + std::to_string(info.location->line()) + ":" +
         std::to_string(info.location->column());
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim_end(std::string_view s) {
  const std::size_t end = s.find_last_not_of(" \t\n\r\v\f");
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// One write() of the whole text; interrupted writes are retried, nothing else.
void write_once(int fd, std::string_view text) {
  // A short but successful write also ends the loop; the rest of the text is not sent.
  while (::write(fd, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

// Opens the file for each record and gives up silently if that fails. O_APPEND places each write
// at the current end of the file. The signal handler calls this too, so it must stay free of
// allocation and stdio.
void append_record(const char* path, std::string_view record) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  write_once(fd, record);
  ::close(fd);
}

// --- fatal handlers -------------------------------------------------------

// Filled at install; read by the signal handler.
char g_log_path[PATH_MAX + sizeof "/panic.log"];
// Stays false when there is no folder or the path does not fit the buffer; the signal handler then
// writes to standard error only.
bool g_have_log_path = false;
long g_utc_offset_seconds = 0;

// Gives the signal handler room to run even when the fault is an overflow of the thread's normal
// stack.
char g_alt_stack[64 * 1024];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "fatal signal";
  }
}

// Appends to a fixed buffer without allocating (async-signal-safe).
struct FixedText {
  // Text beyond 512 bytes is dropped, not reported.
  char buf[512];
  std::size_t len = 0;

  void add(std::string_view s) {
    for (char c : s) add_char(c);
  }
  // Expects a non-negative value. Digits are produced in reverse, padded with zeros and then
  // copied back to front: 7 with width 2 becomes "07".
  void add_number(long long v, int width) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0 && n < static_cast<int>(sizeof digits));
    for (int i = n; i < width && len < sizeof buf; ++i) buf[len++] = '0';
    while (n > 0 && len < sizeof buf) buf[len++] = digits[--n];
  }
  void add_char(char c) {
    if (len < sizeof buf) buf[len++] = c;
  }
};

// The local civil time of `t` with the offset taken at install; the
// days-to-date step is the usual proleptic Gregorian conversion.
void add_timestamp(FixedText& out, long long t) {
  t += g_utc_offset_seconds;
  long long days = t / 86400;
  long long secs = t % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 at
  // second 86399, that is 23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Moves day zero to 1 March of year 0, so a leap day falls at the end of a counted year. For day
  // 0 this gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01; January and February add one
  // to the year.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  out.add_number(year, 4);
  out.add_char('-');
  out.add_number(month, 2);
  out.add_char('-');
  out.add_number(day, 2);
  out.add_char(' ');
  out.add_number(secs / 3600, 2);
  out.add_char(':');
  out.add_number(secs / 60 % 60, 2);
  out.add_char(':');
  out.add_number(secs % 60, 2);
}

// Restricted to calls allowed in a signal handler. It never returns, since returning from a
// hardware fault would run the failing instruction again.
extern "C" void on_fatal_signal(int sig) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);

  FixedText record;
  record.add_char('[');
  add_timestamp(record, now.tv_sec);
  record.add("] panic at <unknown location>: ");
  record.add(signal_name(sig));
  record.add_char('\n');

  const std::string_view text(record.buf, record.len);
  FixedText line;
  line.add(kStderrTag);
  line.add(text);
  // Standard error comes first, so the message is out before the log file is touched.
  write_once(STDERR_FILENO, std::string_view(line.buf, line.len));
  if (g_have_log_path) append_record(g_log_path, text);
  _exit(kFatalExitStatus);
}

// A terminate handler must not return, so whatever reporting throws is swallowed and control still
// reaches the exit below.
[[noreturn]] void on_terminate() {
  try {
    if (std::exception_ptr error = std::current_exception()) {
      catch_panic(error);  // reports anything but a Panic, which was reported when raised
    } else {
      report_panic(PanicInfo{std::string("terminate called without an active exception"), std::nullopt});
    }
  } catch (...) {
  }
  // _exit skips the normal stdio flush, so buffered output would be lost without this.
  std::fflush(nullptr);
  _exit(kFatalExitStatus);
}

}  // namespace

// Produces one line such as "[2025-01-31 08:05:09] panic at a.cpp:12:3: text". If the local time
// cannot be obtained, the brackets stay empty.
std::string panic_record(const PanicInfo& info, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  char stamp[64] = "";
  if (localtime_r(&t, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return "[" + std::string(stamp) + "] panic at " + location_text(info) + ": " +
         info.message.value_or(kNonStringPayload) + "\n";
}

// Writes to the error stream, then the file, then calls the previous hook if there is one. The
// stream copy loses its trailing whitespace; the file copy keeps its newline.
void panic_log_hook(const PanicInfo& info, const PanicHook& previous, const PanicLogOptions& options) {
  const auto when = options.now ? options.now() : std::chrono::system_clock::now();
  const std::string record = panic_record(info, when);

  std::string line(kStderrTag);
  line += trim_end(record);
  log_line(line, LogStream::error);

  const auto folder = options.log_folder ? options.log_folder() : executable_folder();
  // An empty folder is skipped because joining it would give a path relative to the working
  // directory.
  if (folder && !folder->empty()) append_record((*folder / "panic.log").c_str(), record);

  if (previous) previous(info);
}

PanicHook make_panic_log_hook(PanicHook previous, PanicLogOptions options) {
  return [previous = std::move(previous), options = std::move(options)](const PanicInfo& info) {
    panic_log_hook(info, previous, options);
  };
}

// Resolves the running binary through /proc, so the result depends on neither argv[0] nor the
// working directory.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Everything the signal handler reads is filled in before the handlers are registered at the end;
// keep that order, as a signal may arrive immediately afterwards.
void install_fatal_handlers(const PanicLogOptions& options) {
  std::set_terminate(on_terminate);

  const auto folder = options.log_folder ? options.log_folder() : executable_folder();
  const std::string path = folder && !folder->empty() ? (*folder / "panic.log").string() : std::string();
  // The strict comparison leaves room for the terminating zero copied on the next line.
  g_have_log_path = !path.empty() && path.size() < sizeof g_log_path;
  if (g_have_log_path) std::memcpy(g_log_path, path.c_str(), path.size() + 1);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Computed here because localtime_r is not async-signal-safe; for UTC+8 the value is 28800.
  g_utc_offset_seconds = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  // SA_ONSTACK selects the alternate stack. SA_RESETHAND restores the default action on entry, so
  // the same signal raised inside the handler does not start it again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
}

}  // namespace lumdra::app
