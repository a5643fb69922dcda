/*
 * Checks the record that the panic log hook writes to panic.log and, behind a "[lumdra-panic] "
 * tag, to standard error, before the previous hook gets the panic. Some tests install the hook and
 * fire it through panic or catch_panic; others call panic_log_hook directly with a hand-made
 * PanicInfo and no previous hook. The log goes to a temporary folder. Standard error is captured
 * before the hook fires, so that both outputs can be compared.
 */
#include <gtest/gtest.h>

#include <regex>
#include <source_location>
#include <string>
#include <vector>

#include "app/panic_log.hpp"
#include "base/panic.hpp"
#include "support/startup_support.hpp"

namespace lumdra::app {
namespace {

using namespace lumdra::startup_test;

std::string location_text(const std::source_location& loc) {
  return std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column());
}

// "[YYYY-MM-DD HH:MM:SS] " with the fixed clock of the fixture, whatever the
// zone; local-time conversion itself is checked by the child-process tests.
const std::regex kStampPrefix(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");

// A record without a stamp fails the expectation and comes back unchanged. Only the first match is
// removed, so text in the message that looks like a stamp would survive.
std::string without_stamp(const std::string& record) {
  EXPECT_TRUE(std::regex_search(record, kStampPrefix)) << record;
  return std::regex_replace(record, kStampPrefix, "", std::regex_constants::format_first_only);
}

class PanicLogHook : public ::testing::Test {
 protected:
  // The lambda holds its own copy of the folder, so the options stay usable after the caller's
  // path is gone.
  PanicLogOptions options_in(fs::path folder) {
    return PanicLogOptions{[folder] { return std::optional<fs::path>(folder); },
                           [] { return std::chrono::system_clock::from_time_t(1740790800); }};
  }

  // Installs the log hook over a previous hook that records what it sees.
  void install(PanicLogOptions options) {
    // The recorder reaches previous_saw_ through this, so the installed hook must not fire once
    // the fixture is gone.
    set_panic_hook(make_panic_log_hook([this](const PanicInfo& info) { previous_saw_.push_back(info); },
                                       std::move(options)));
  }

  // The location is handed in so that a test can predict the recorded text; by default it would
  // not be known to the caller. The hook runs first, then panic must still throw.
  void raise(const std::string& message, std::source_location loc) {
    EXPECT_THROW(panic(message, loc), Panic);
  }

  fs::path log() const { return dir_.path() / "panic.log"; }

  PanicHookGuard guard_;
  TempDir dir_;
  std::vector<PanicInfo> previous_saw_;
};

TEST_F(PanicLogHook, records_each_message_form_then_hands_the_panic_on) {
  install(options_in(dir_.path()));
  // Two calls on separate lines give two different locations, so records that swapped them would
  // be noticed.
  const auto formatted_at = std::source_location::current();
  const auto constant_at = std::source_location::current();
  StderrCapture err;

  raise("formatted " + std::to_string(6 * 7), formatted_at);
  raise("constant text", constant_at);
  catch_panic(std::make_exception_ptr(42));  // a payload that is no text

  const auto records = split_lines(read_file(log()));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(without_stamp(records[0]), "panic at " + location_text(formatted_at) + ": formatted 42");
  EXPECT_EQ(without_stamp(records[1]), "panic at " + location_text(constant_at) + ": constant text");
  // The thrown int offers neither a text nor a location, so both places in the record hold a
  // placeholder.
  EXPECT_EQ(without_stamp(records[2]), "panic at <unknown location>: <non-string panic payload>");

  EXPECT_EQ(err.take(), "[lumdra-panic] " + records[0] + "\n[lumdra-panic] " + records[1] +
                            "\n[lumdra-panic] " + records[2] + "\n");
  // The previous hook gets the bare message without stamp or location, and nullopt where there was
  // no text.
  ASSERT_EQ(previous_saw_.size(), 3u);
  EXPECT_EQ(previous_saw_[0].message, "formatted 42");
  EXPECT_EQ(previous_saw_[1].message, "constant text");
  EXPECT_EQ(previous_saw_[2].message, std::nullopt);
}

TEST_F(PanicLogHook, trailing_line_ends_stay_in_the_file_but_not_on_standard_error) {
  const PanicInfo info{std::string("ends here  \n"), std::nullopt};
  StderrCapture err;
  panic_log_hook(info, nullptr, options_in(dir_.path()));

  const std::string record = read_file(log());
  EXPECT_EQ(without_stamp(record), "panic at <unknown location>: ends here  \n\n");
  // The record ends in two spaces, the message's own newline and the record's newline. Those 4
  // characters are cut, then one newline ends the line, so trailing spaces go as well.
  EXPECT_EQ(err.take(), "[lumdra-panic] " + record.substr(0, record.size() - 4) + "\n");
}

TEST_F(PanicLogHook, multi_line_messages_are_written_unchanged) {
  const PanicInfo info{std::string("first line\nsecond line"), std::nullopt};
  StderrCapture err;
  panic_log_hook(info, nullptr, options_in(dir_.path()));

  const std::string record = read_file(log());
  EXPECT_EQ(without_stamp(record), "panic at <unknown location>: first line\nsecond line\n");
  // The tag stands once before the whole record, not again before its second line.
  EXPECT_EQ(err.take(), "[lumdra-panic] " + record);
}

TEST_F(PanicLogHook, appends_after_what_the_file_held) {
  // A hook that truncated the file on opening would lose this line and leave fewer than the three
  // expected.
  write_file(log(), "an earlier record\n");
  StderrCapture err;
  panic_log_hook(PanicInfo{std::string("one"), std::nullopt}, nullptr, options_in(dir_.path()));
  panic_log_hook(PanicInfo{std::string("two"), std::nullopt}, nullptr, options_in(dir_.path()));

  const auto lines = split_lines(read_file(log()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an earlier record");
  EXPECT_EQ(without_stamp(lines[1]), "panic at <unknown location>: one");
  EXPECT_EQ(without_stamp(lines[2]), "panic at <unknown location>: two");
}

TEST_F(PanicLogHook, an_unusable_log_place_is_ignored_silently) {
  fs::create_directory(dir_.path() / "panic.log");  // the file cannot be opened
  fs::path not_a_folder = dir_.path() / "plain-file";
  write_file(not_a_folder, "");

  struct Case {
    const char* what;
    PanicLogOptions options;
  };
  const std::vector<Case> cases = {
      {"panic.log is a folder", options_in(dir_.path())},
      {"the folder is a file", options_in(not_a_folder)},
      {"no folder found", PanicLogOptions{[] { return std::optional<fs::path>(); }, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since the count below expects exactly one panic per round.
    previous_saw_.clear();
    // This replaces the hook of the round before instead of wrapping it, so earlier cases do not
    // report again.
    install(c.options);
    StderrCapture err;
    EXPECT_THROW(panic("still reported"), Panic);

    const auto lines = split_lines(err.take());
    // A single line means the failed write added no message of its own.
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because the last case passes no clock and its stamp is not
    // fixed.
    EXPECT_EQ(lines[0].rfind("[lumdra-panic] [", 0), 0u);
    EXPECT_EQ(previous_saw_.size(), 1u);
  }
  // The hook must leave the obstacles as they were: the folder is not replaced and the plain file
  // gets no text.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "panic.log"));
  EXPECT_EQ(read_file(not_a_folder), "");
}

}  // namespace
}  // namespace lumdra::app
