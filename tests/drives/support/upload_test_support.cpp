/*
 * Gives the upload tests repeatable file contents and two ways to reach the built programs. One
 * runs a single command through the shell and turns its exit status and last output line into a
 * reply; the other keeps a fake running as a child until the object ends. The fake's first line
 * supplies the endpoints that a command run can be given.
 */
#include "drives/support/upload_test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumdra::testing {

std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  // The low byte of i * 131 repeats every 256 bytes; the shifted term adds one per 2048 bytes, so
  // neighbouring blocks differ. Byte 0 is 0 and byte 2048 is 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + (i >> 11)) & 0xFF);
  return out;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added, and reopened: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

CommandReply run_command(const std::string& name, const Json& args, const Json& endpoints) {
  std::string command = shell_quote(LUMDRA_BUILD_DIR "/lumdra-cmd");
  std::filesystem::path endpoints_file;
  if (!endpoints.is_null()) {
    // Process id and command name keep runs in parallel test processes apart.
    endpoints_file = std::filesystem::temp_directory_path() /
                     ("lumdra-upload-endpoints-" + std::to_string(::getpid()) + "-" + name + ".json");
    std::ofstream(endpoints_file) << endpoints.dump();
    command += " --endpoints " + shell_quote(endpoints_file.string());
  }
  command += " " + shell_quote(name) + " " + shell_quote(args.dump()) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Waits for the command to end, so the endpoints file is removed only after its use.
  const int status = ::pclose(pipe);
  if (!endpoints_file.empty()) std::filesystem::remove(endpoints_file);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Progress lines of the command come first; the reply is the last line.
  if (const auto eol = out.rfind('\n'); eol != std::string::npos) out = out.substr(eol + 1);
  CommandReply reply;
  reply.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Output that is not JSON gives a discarded value instead of an exception; a failed command
  // keeps its text as it is.
  reply.value = reply.ok ? Json::parse(out, nullptr, false) : Json(out);
  return reply;
}

FakeProcess::FakeProcess(const std::string& name) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(LUMDRA_BUILD_DIR "/lumdra-fake", "lumdra-fake", name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  started_ = Json::parse(line, nullptr, false);
  // A program that could not be started leaves an empty line, which is no JSON object and ends
  // here.
  if (!started_.is_object()) throw std::runtime_error("lumdra-fake did not start: " + line);
}

FakeProcess::~FakeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace lumdra::testing
