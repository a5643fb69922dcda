#include "lumdra-cmd/line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace lumdra::cmd {
namespace {

// Every line `text` gives when written to a pipe in pieces of `piece`
// bytes and read in blocks of `block`.
std::vector<std::string> lines_of(const std::string& text, std::size_t piece, std::size_t block) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const std::string part = text.substr(at, piece);
      if (::write(fds[1], part.data(), part.size()) != static_cast<ssize_t>(part.size())) break;
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], block);
  std::vector<std::string> lines;
  for (std::string line; reader.next(line);) lines.push_back(line);
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReader, gives_every_line_whatever_the_pieces_and_blocks) {
  const std::string big(100'000, 'x');
  const std::string other(70'000, 'y');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nbc\n\nd", {"a", "bc", "", "d"}},  // a last line without "\n" counts
      {"crlf\r\nnext\n", {"crlf\r", "next"}},
      {"{\"id\":1}\n" + big + "\nend\n", {"{\"id\":1}", big, "end"}},
      {big, {big}},
      // Large lines back to back: the next one's start comes in the same read.
      {big + "\n" + other + "\n" + big + "\nend", {big, other, big, "end"}},
  };
  for (const Case& c : cases) {
    for (const auto& [piece, block] : {std::pair<std::size_t, std::size_t>{1, 1}, {3, 2}, {7, 4096}, {65536, 5}}) {
      SCOPED_TRACE(testing::Message() << c.text.substr(0, 20) << " piece " << piece << " block " << block);
      EXPECT_EQ(lines_of(c.text, piece, block), c.lines);
    }
  }
}

}  // namespace
}  // namespace lumdra::cmd
