// The start-up as a whole process: exit statuses, panic.log beside the
// executable, and what reaches standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/startup_support.hpp"

namespace lumdra::app {
namespace {

using namespace lumdra::startup_test;

constexpr const char* kHelper = "lumdra_panic_child";

struct Record {
  std::string stamp, location, message;
};

// Reads the log back as records. A line that does not fit the pattern fails the test and is left
// out of the result, and a missing log reads as empty text, so it gives no records.
std::vector<Record> records_in(const fs::path& log) {
  // The location match is lazy and ends at the first colon followed by a space. In
  // "run_app.cpp:10:5: error while running the application: no display" the location is
  // "run_app.cpp:10:5", and the message keeps its own colon.
  static const std::regex line(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\] panic at (.*?): (.*)$)");
  std::vector<Record> records;
  for (const auto& text : split_lines(read_file(log))) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << text;
    // A failed regex_match leaves m empty, so its groups must not be read.
    if (!m.empty()) records.push_back({m[1], m[2], m[3]});
  }
  return records;
}

// The helper copied into a folder of its own, so panic.log lands beside it.
class StartupProcess : public ::testing::Test {
 protected:
  // Copies the helper again on each call, into the same folder, so a panic.log from an earlier run
  // in the same test is still there.
  ChildResult run(const std::string& mode, const std::vector<std::string>& env = {}) {
    return run_child(copy_helper(kHelper, dir_.path()), {mode}, env);
  }
  fs::path log() const { return dir_.path() / "panic.log"; }

  TempDir dir_;
};

TEST_F(StartupProcess, a_normal_quit_ends_with_status_0_and_leaves_no_log) {
  const auto result = run("quit");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_FALSE(fs::exists(log()));
  // Compared whole, so a quit that prints anything more to standard error fails here.
  EXPECT_EQ(result.err, "[lumdra] failed to reach the native web view for autosave: "
                        "native web view request is not available on this platform\n");
  EXPECT_NE(result.out.find("create window main\n"), std::string::npos) << result.out;
}

struct FatalCase {
  const char* mode;
  int status;
  const char* location_part;  // a part of the recorded location
  const char* message;
  bool previous_report;  // the runtime's own report follows the record
};

// Lets the test framework show a case by its mode instead of dumping the bytes of the struct.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.mode; }

class FatalPaths : public StartupProcess, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalPaths, leave_one_record_and_its_line_on_standard_error) {
  const FatalCase& c = GetParam();
  const auto result = run(c.mode);
  EXPECT_EQ(result.exit_status, c.status) << result.err;

  const auto records = records_in(log());
  // Has to stop the test on a mismatch, because records[0] is read below.
  ASSERT_EQ(records.size(), 1u) << read_file(log());
  EXPECT_NE(records[0].location.find(c.location_part), std::string::npos) << records[0].location;
  EXPECT_EQ(records[0].message, c.message);

  // The line on standard error is the log line with a prefix, so it is rebuilt from the log, stamp
  // included, and must match byte for byte.
  const std::string line = "[lumdra-panic] " + split_lines(read_file(log()))[0] + "\n";
  const std::size_t at = result.err.find(line);
  ASSERT_NE(at, std::string::npos) << result.err;
  // The search starts at the record's line, so a report counts only when it comes after the
  // record. For "segv" the same search must find nothing.
  EXPECT_EQ(result.err.find("panicked at", at) != std::string::npos, c.previous_report) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FatalPaths,
    ::testing::Values(
        FatalCase{"main-panic", 101, "lumdra_panic_child.cpp:", "main thread gave up", true},
        FatalCase{"main-exception", 101, "<unknown location>", "escaped exception", true},
        FatalCase{"run-fails", 101, "run_app.cpp:", "error while running the application: no display", true},
        FatalCase{"thread-exception", 101, "<unknown location>", "thread exception", true},
        FatalCase{"segv", 101, "<unknown location>", "SIGSEGV", false},
        FatalCase{"worker-panic", 0, "lumdra_panic_child.cpp:", "job failed on purpose", true}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "main-panic" becomes
      // "main_panic".
      std::string name = info.param.mode;
      for (char& ch : name) ch = ch == '-' ? '_' : ch;
      return name;
    });

TEST_F(StartupProcess, a_panic_on_a_worker_ends_only_that_job) {
  const auto result = run("worker-panic");
  EXPECT_EQ(result.exit_status, 0);
  // rfind with position 0 is a prefix test: the second job's line must open standard output, which
  // shows that a job ran although another one panicked.
  EXPECT_EQ(result.out.rfind("second job ran\n", 0), 0u) << result.out;
}

// Diagnostics are on standard output; the panic line and its report are
// the lines that go to standard error.
TEST_F(StartupProcess, the_panic_line_is_on_standard_error_only) {
  const auto result = run("worker-panic");
  EXPECT_NE(result.err.find("[lumdra-panic] "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("panicked at"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("[lumdra-panic]"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("panicked at"), std::string::npos) << result.out;
}

TEST_F(StartupProcess, a_context_that_panics_ends_the_process_before_any_window) {
  const auto result = run("context-panic");
  EXPECT_EQ(result.exit_status, 101);

  const auto records = records_in(log());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].location.find("lumdra_panic_child.cpp:"), std::string::npos);
  EXPECT_EQ(records[0].message, "context creation failed on purpose");

  const std::string creation_line = "[lumdra] the generated application context panicked during creation\n";
  // The panic record has to come first and the creation message after it.
  const std::size_t panic_line = result.err.find("[lumdra-panic] ");
  const std::size_t creation = result.err.find(creation_line);
  ASSERT_NE(panic_line, std::string::npos) << result.err;
  ASSERT_NE(creation, std::string::npos) << result.err;
  EXPECT_LT(panic_line, creation);
  // Searching from one past the first match proves that the message is printed once.
  EXPECT_EQ(result.err.find(creation_line, creation + 1), std::string::npos);
  EXPECT_NE(result.err.find("thread 'app-context-creator' panicked at"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "") << "the shell never ran";
}

TEST_F(StartupProcess, the_stamp_is_local_time) {
  // The helper panics with its clock at 2025-03-01 01:00:00 UTC.
  const std::string shanghai =
      fs::exists("/usr/share/zoneinfo/Asia/Shanghai") ? "TZ=Asia/Shanghai" : "TZ=CST-8";
  struct Case {
    std::string tz, stamp;
  };
  // The same instant is read in two zones: 01:00 UTC plus eight hours is 09:00. In the fallback
  // "CST-8" the minus sign means east of Greenwich, as POSIX defines it, so both spellings give
  // the same stamp.
  for (const auto& c : {Case{shanghai, "2025-03-01 09:00:00"}, Case{"TZ=UTC0", "2025-03-01 01:00:00"}}) {
    SCOPED_TRACE(c.tz);
    // Both passes share one folder; removing the log makes each pass read only what its own run
    // wrote.
    fs::remove(log());
    const auto result = run("stamp", {c.tz});
    EXPECT_EQ(result.exit_status, 101);
    const auto records = records_in(log());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stamp, c.stamp);
    EXPECT_EQ(records[0].message, "stamped");
  }
}

TEST_F(StartupProcess, a_read_only_folder_gets_no_log_and_no_error_of_its_own) {
  const fs::path folder = dir_.path() / "read-only";
  fs::create_directory(folder);
  // The copy must be made before the folder loses its write permission.
  const fs::path exe = copy_helper(kHelper, folder);
  // The temporary folder starts out open to its owner only. Execute permission for the others lets
  // a helper running as another user pass through it to reach its executable and the data folder.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  // Root writes anywhere, so as root the helper runs the panic as nobody.
  std::vector<std::string> args{"main-panic"};
  if (geteuid() == 0) args.push_back("--as-nobody");
  // An application folder the helper can make its own, whoever it runs as.
  const fs::path data = dir_.path() / "data";
  fs::create_directory(data);
  fs::permissions(data, fs::perms::all);
  // Calls run_child directly, since run() would place the executable in the writable parent
  // folder, where a log could be created.
  const auto result = run_child(exe, args, {"XDG_DATA_HOME=" + data.string()});

  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_FALSE(fs::exists(folder / "panic.log"));
  const auto lines = split_lines(result.err);
  // Exactly four lines: the web view message, the panic record and the two lines of the runtime's
  // report. A complaint about the log that could not be written would make a fifth.
  ASSERT_EQ(lines.size(), 4u) << result.err;
  EXPECT_EQ(lines[0].rfind("[lumdra] failed to reach the native web view", 0), 0u);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[lumdra-panic\] \[.*\] panic at .*: main thread gave up)")))
      << lines[1];
  EXPECT_EQ(lines[2].rfind("thread 'main' panicked at ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "main thread gave up");
}

// A quit while start-up work still runs on each kind of worker (an HTTP
// request its peer never answers): the work ends, the endpoint table it
// reads still there, before any static object goes away; the quit is a
// clean status 0.
class QuitDuringWork : public StartupProcess, public ::testing::WithParamInterface<const char*> {};

// The job and the destruction of static objects both report on standard output, so their positions
// in the captured text give the order in which they happened.
TEST_P(QuitDuringWork, ends_the_work_before_static_objects_go_away) {
  const std::string kind = GetParam();
  const auto result = run_child(copy_helper("lumdra_quit_child", dir_.path()), {kind});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::size_t ended = result.out.find("job ended: " + kind + " (");
  const std::size_t gone = result.out.find("statics destroyed");
  ASSERT_NE(ended, std::string::npos) << result.out;
  ASSERT_NE(gone, std::string::npos) << result.out;
  EXPECT_LT(ended, gone) << result.out;
  // Searched from the job's end line onwards, so the table was still readable when the job
  // finished.
  EXPECT_NE(result.out.find("after reading the table", ended), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(log()));
}

INSTANTIATE_TEST_SUITE_P(EachWorker, QuitDuringWork, ::testing::Values("sync", "async", "blocking"));

// Work that never looks at the quit holds it only so long; then the process
// ends at once, destroying nothing under the running job.
TEST_F(StartupProcess, a_job_busy_past_the_quit_limit_ends_the_process_without_clean_up) {
  // The "busy" job never prints its end. Status 0 together with the missing "statics destroyed"
  // tells this ending apart from the orderly quit tested above.
  const auto result = run_child(copy_helper("lumdra_quit_child", dir_.path()), {"busy"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("job started"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("statics destroyed"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("job ended"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("a worker was still busy at quit"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace lumdra::app
