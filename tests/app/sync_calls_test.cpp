// Sync calls through the program's dispatcher: a call whose cost follows
// its input holds no later sync call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "ipc/invocation.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::app {
namespace {

using namespace std::chrono_literals;

struct Replies {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::pair<bool, std::string>> by_command;

  void start(const std::string& command, const Json& args) {
    ipc::Invocation call;
    call.command = command;
    call.args_json = args.dump();
    call.responder = ipc::Responder([this, command](bool ok, std::string json) {
      std::lock_guard lock(mutex);
      by_command[command] = {ok, std::move(json)};
      cv.notify_all();
    });
    ASSERT_TRUE(start_command(call)) << command;
  }
  bool wait_for(const std::string& command, std::chrono::seconds deadline) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, deadline, [&] { return by_command.contains(command); });
  }
  bool answered(const std::string& command) {
    std::lock_guard lock(mutex);
    return by_command.contains(command);
  }
  std::pair<bool, std::string> reply(const std::string& command) {
    std::lock_guard lock(mutex);
    return by_command[command];
  }
};

TEST(SyncCalls, ALongSliceHashHoldsNoLaterSyncCall) {
  testing::TempDir dir;
  const std::string sparse = (dir / "sparse.bin").string();
  constexpr off_t kSlice = off_t{1} << 30;  // a sparse GiB: seconds of hashing, no disk
  {
    UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), kSlice), 0);
  }
  Replies replies;
  replies.start("file_slice_md5", {{"filePath", sparse}, {"offset", 0}, {"length", kSlice}});
  replies.start("file_exists", {{"path", sparse}});

  // Generous for a loaded machine; behind the hash it would come only after it.
  ASSERT_TRUE(replies.wait_for("file_exists", 60s));
  EXPECT_FALSE(replies.answered("file_slice_md5")) << "file_exists waited behind the slice hash";
  EXPECT_EQ(replies.reply("file_exists"), std::make_pair(true, std::string("true")));

  ASSERT_TRUE(replies.wait_for("file_slice_md5", 300s));
  // The MD5 of 1 GiB of zero bytes.
  EXPECT_EQ(replies.reply("file_slice_md5"), std::make_pair(true, std::string("\"cd573cfaace07e7949bc0c46028904ff\"")));
}

}  // namespace
}  // namespace lumdra::app
