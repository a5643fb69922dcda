/*
 * Runs the program's start against a recording shell and checks the order of assembly, the thread
 * that builds the context, the sweep of leftovers and the modes of files in the application
 * folder. Tests pass run_app their own factory or handler to note what happens, then read the
 * builder's events or the file system. Folder tests point XDG_DATA_HOME at a temporary directory
 * before the start, because the application folder is found through it. That variable and the
 * umask belong to the whole process, so they are put back afterwards.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include <string>
#include <thread>
#include <vector>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "base/panic.hpp"
#include "commands/system.hpp"
#include "common/fake_mediator.hpp"
#include "common/recording_builder.hpp"
#include "runtime/task_pool.hpp"
#include "support/startup_support.hpp"

namespace lumdra::app {

using namespace lumdra::ipc;
using namespace lumdra::shell;
namespace {

using namespace lumdra::startup_test;

bool handles_nothing(Invocation&) { return false; }

// Asks for the attributes of the running thread, not the defaults for new ones. On failure it
// returns 0, which makes the size check fail instead of passing unnoticed.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

class RunApp : public ::testing::Test {
 protected:
  PanicHookGuard guard_;  // run_app leaves its panic log installed
  StderrCapture quiet_;     // the setup hook's line about the web view
  shell::RecordingBuilder builder_;
};

TEST_F(RunApp, assembles_the_shell_then_builds_the_context_then_runs) {
  run_app(
      builder_,
      [&] {
        // The note lands in the same list as the shell's own events, which lets one comparison
        // prove when the factory ran.
        builder_.note("context built");
        return generate_app_context();
      },
      handles_nothing);

  // The context is built after plugins, setup and handler are registered, and before run. The
  // window exists only from "create window main" on, so the calls on it must follow that event.
  EXPECT_EQ(builder_.events(), (std::vector<std::string>{
                                   "plugin opener",
                                   "plugin fs",
                                   "plugin dialog",
                                   "plugin clipboard-manager",
                                   "plugin updater",
                                   "plugin process",
                                   "setup",
                                   "invoke_handler",
                                   "context built",
                                   "run",
                                   "create window main",
                                   "main: set_decorations(false)",
                                   "main: title",
                                   "main: with_native_webview",
                               }));
  ASSERT_TRUE(builder_.context().has_value());
  EXPECT_EQ(builder_.context()->config.identity.product_name, "Lumdra");
}

TEST_F(RunApp, the_command_handler_given_is_the_one_the_shell_calls) {
  std::vector<std::string> seen;
  // The handler refers to seen, and the builder keeps the handler after run_app returns, so it may
  // be called only while this test body runs.
  run_app(builder_, generate_app_context, [&](Invocation& call) {
    seen.push_back(call.command);
    return call.command == "known_command";
  });

  ASSERT_TRUE(builder_.handler());
  Invocation known{.command = "known_command"};
  Invocation unknown{.command = "other"};
  // The handler's answer must come back unchanged in both directions: true for a command it took,
  // false for one it did not.
  EXPECT_TRUE(builder_.handler()(known));
  EXPECT_FALSE(builder_.handler()(unknown));
  EXPECT_EQ(seen, (std::vector<std::string>{"known_command", "other"}));
}

TEST_F(RunApp, builds_the_context_on_a_named_thread_with_an_8_mib_stack) {
  std::string thread_name;
  std::thread::id thread_id;
  std::size_t stack = 0;
  run_app(
      builder_,
      [&] {
        // These values can only be read from inside the factory, the one piece of test code that
        // runs on that thread.
        thread_name = current_thread_name();
        thread_id = std::this_thread::get_id();
        stack = current_stack_size();
        return generate_app_context();
      },
      handles_nothing);

  // The name has 19 characters, more than the 15 that Linux keeps for a thread, so the full text
  // cannot come from the system's own thread name.
  EXPECT_EQ(thread_name, "app-context-creator");
  EXPECT_NE(thread_id, std::this_thread::get_id());
  // 8 x 1024 x 1024 = 8388608. The test accepts more, since the system may round a stack size up.
  EXPECT_GE(stack, 8'388'608u);
}

TEST_F(RunApp, a_thread_that_cannot_be_created_is_a_panic) {
  std::vector<PanicInfo> reported;
  // Replaces the current hook with a recorder, so the panic's text can be examined after the
  // exception has been caught.
  set_panic_hook([&](const PanicInfo& info) { reported.push_back(info); });
  bool factory_ran = false;
  const ContextFactory factory = [&] {
    factory_ran = true;
    return generate_app_context();
  };

  // A stack larger than any address space.
  EXPECT_THROW(create_context_on_thread(factory, std::size_t{1} << 62), Panic);

  // A failed thread must not lead to the factory running on the calling thread instead.
  EXPECT_FALSE(factory_ran);
  ASSERT_EQ(reported.size(), 1u);
  const std::string message = reported[0].message.value_or("");
  // Only the prefix and the "(os error " marker are fixed; the system's wording and number between
  // and after them may differ.
  EXPECT_EQ(message.rfind("unable to create thread with 8MiB stack: ", 0), 0u) << message;
  EXPECT_NE(message.find("(os error "), std::string::npos) << message;
}

TEST_F(RunApp, sweeps_what_an_interrupted_run_left_in_the_application_folder) {
  TempDir data;
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied into a string because setenv may invalidate the pointer that getenv returned. An unset
  // variable stays distinct from an empty one, so it can be unset again later.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const fs::path config = data.path() / "com.lumdra.app" / "config";
  const fs::path leftover = config / ".lumdra-write-0123456789abcdef.tmp";
  fs::create_directories(config);
  write_file(config / "settings.json", "{}");
  write_file(leftover, "half");
  // Set back by 3600 seconds, so the file looks like the remains of an earlier run and not like a
  // write in progress.
  const std::time_t then = std::time(nullptr) - 3600;
  // The first entry is the access time, the second the modification time.
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), times, 0), 0);

  run_app(builder_, generate_app_context, handles_nothing);

  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_FALSE(fs::exists(leftover));
  // The sweep must tell its temporary files from real ones: the settings beside the leftover keep
  // their content.
  EXPECT_EQ(read_file(config / "settings.json"), "{}");
}

// Runs the program's start with XDG_DATA_HOME at `data`, then restores it.
void start_with_data_home(RecordingBuilder& builder, const fs::path& data) {
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  run_app(builder, generate_app_context, handles_nothing);
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
  // gives 07777, a mode no test expects, so a missing path fails the comparison.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Writes the configuration the way the page does: its folder, the backup of
// the current file, then the file.
void save_config_as_the_page_does(const fs::path& app) {
  lumdra::testing::FakeMediator mediator;
  // Must be the same folder the start used, because the commands choose private modes by whether a
  // path lies inside it.
  mediator.set_app_dir(app);
  runtime::TaskPool blocking{{"test-blocking", 1}};
  ipc::CommandEnv env{mediator, blocking};
  // A failed ASSERT_TRUE returns from this helper only; the calling test carries on.
  ASSERT_TRUE(commands::create_dir_all(env, (app / "config").string()).ok());
  const fs::path file = app / "config" / "config.json";
  // On the first save there is no file yet and so no backup; the second save makes one.
  if (fs::exists(file)) {
    ASSERT_TRUE(commands::write_text_file(env, (app / "config" / "config.backup.json").string(), read_file(file)).ok());
  }
  ASSERT_TRUE(commands::write_text_file(env, file.string(), "{\"version\":\"3.2.0\"}").ok());
}

class UmaskGuard {
 public:
  // umask sets the new mask and returns the old one in the same call, which gives the destructor
  // the value to restore.
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(RunApp, the_application_folder_and_its_files_are_private_after_a_fresh_start) {
  // Mask 022 would turn 0777 into 0755 and 0666 into 0644, so the 0700 and 0600 expected below
  // cannot come from the umask.
  const UmaskGuard umask(022);
  TempDir data;
  const fs::path app = data.path() / "com.lumdra.app";
  start_with_data_home(builder_, data.path());
  EXPECT_EQ(mode_of(app), 0700u);

  save_config_as_the_page_does(app);
  // The second save is needed for config.backup.json to exist at all.
  save_config_as_the_page_does(app);
  EXPECT_EQ(mode_of(app / "config"), 0700u);
  EXPECT_EQ(mode_of(app / "config" / "config.json"), 0600u);
  EXPECT_EQ(mode_of(app / "config" / "config.backup.json"), 0600u);
}

TEST_F(RunApp, a_start_tightens_a_folder_readable_by_others_and_a_save_its_files) {
  const UmaskGuard umask(022);
  TempDir data;
  const fs::path app = data.path() / "com.lumdra.app";
  fs::create_directories(app / "config");
  write_file(app / "config" / "config.json", "{}");
  write_file(app / "config" / "config.backup.json", "{}");
  ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
  // Confirms the loose starting point, 0666 without 022 = 0644; without it the later 0600 would
  // prove nothing.
  ASSERT_EQ(mode_of(app / "config" / "config.json"), 0644u);

  start_with_data_home(builder_, data.path());
  EXPECT_EQ(mode_of(app), 0700u);
  // The start tightens the folder but must not touch what the files hold; their modes are checked
  // only after the save.
  EXPECT_EQ(read_file(app / "config" / "config.json"), "{}");

  save_config_as_the_page_does(app);
  EXPECT_EQ(mode_of(app / "config" / "config.json"), 0600u);
  EXPECT_EQ(mode_of(app / "config" / "config.backup.json"), 0600u);
}

TEST(PrivateFiles, the_commands_keep_their_modes_outside_the_application_folder) {
  const UmaskGuard umask(022);
  TempDir data;
  lumdra::testing::FakeMediator mediator;
  mediator.set_app_dir(data.path() / "com.lumdra.app");
  runtime::TaskPool blocking{{"test-blocking", 1}};
  ipc::CommandEnv env{mediator, blocking};
  // A sibling whose name starts like the folder's is outside it.
  for (const fs::path& folder : {data.path() / "elsewhere", data.path() / "com.lumdra.app-export"}) {
    ASSERT_TRUE(commands::create_dir_all(env, folder.string()).ok());
    ASSERT_TRUE(commands::write_text_file(env, (folder / "list.txt").string(), "x").ok());
    // These are the plain umask results. A check that compared paths as text prefixes would take
    // com.lumdra.app-export for the application folder and give 0700 and 0600.
    EXPECT_EQ(mode_of(folder), 0755u) << folder;
    EXPECT_EQ(mode_of(folder / "list.txt"), 0644u) << folder;
  }
}

}  // namespace
}  // namespace lumdra::app
