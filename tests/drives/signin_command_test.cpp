// The sign-in commands as the page reaches them: lumdra-cmd --serve against
// the lumdra-fake process, both started as a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra {
namespace {

namespace fs = std::filesystem;

// A child process with its standard input and output on pipes.
class Child {
 public:
  // Two pipes are made: the child reads in[0] and writes out[1], the parent keeps the other ends
  // as streams. If the program cannot be started, the child exits with 127 and the parent reads
  // end of input.
  explicit Child(std::vector<std::string> argv) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // The pointers refer to the strings in argv, and execv needs the closing null.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    // Closing the input first lets the child see its end before the signal; waiting afterwards
    // leaves no zombie.
    if (to_) std::fclose(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_) std::fclose(from_);
  }
  void write_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    // Without the flush the line could stay in the buffer while read_line waits for its answer.
    std::fflush(to_);
  }
  // End of output also ends a line, so an empty result can mean the child has gone.
  std::string read_line() {
    std::string line;
    for (int c = std::fgetc(from_); c != EOF && c != '\n'; c = std::fgetc(from_)) line += static_cast<char>(c);
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST(SigninCommands, QuarkSignInThroughTheCommandHostAgainstTheFakeProcess) {
  Child fake({LUMDRA_BUILD_DIR "/lumdra-fake", "quark"});
  // Reading this line also waits until the fake has started and knows its addresses.
  const Json started = Json::parse(fake.read_line());
  ASSERT_EQ(started["fake"], "quark");
  const fs::path endpoints = fs::temp_directory_path() / ("lumdra-signin-endpoints-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // host starts.
  std::ofstream(endpoints) << started["endpoints"].dump();

  Child cmd({LUMDRA_BUILD_DIR "/lumdra-cmd", "--endpoints", endpoints.string(), "--serve"});
  // One line out, one line back: the matching id shows that the two have not drifted apart.
  const auto call = [&](int id, const std::string& name, const Json& args) {
    cmd.write_line(Json{{"id", id}, {"cmd", name}, {"args", args}}.dump());
    const Json reply = Json::parse(cmd.read_line());
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["value"];
  };
  const Json token = call(1, "quark_qr_get_token", Json::object());
  ASSERT_EQ(token["success"], true) << token.dump();
  EXPECT_EQ(token["token"], "qr-token-1");
  // The reply spells the key session_id, the argument sessionId.
  const Json session = {{"sessionId", token["session_id"]}};
  // The order matters: the first check answers waiting, the second success.
  EXPECT_EQ(call(2, "quark_qr_check_status", session)["status"], "waiting");
  const Json done = call(3, "quark_qr_check_status", session);
  EXPECT_EQ(done["status"], "success");
  EXPECT_EQ(done["cookies"]["__pus"], "pus-value");
  // An id the store never issued.
  EXPECT_EQ(call(4, "uc_qr_check_status", Json{{"sessionId", "nope"}})["message"], "无效的会话ID");
  fs::remove(endpoints);
}

}  // namespace
}  // namespace lumdra
