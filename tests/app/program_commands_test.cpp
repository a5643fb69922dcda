// The program's command table against the table of every command the page
// may call (tests/common/command_table.json): built rows must match their
// entry in kind and keys, and an entry still marked pending must not exist
// yet, so each change of the table flips its entry in the same commit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "base/json.hpp"
#include "ipc/command_table.hpp"

namespace lumdra::app {
namespace {

// One row of the JSON table. The order of keys matters, because the test compares them joined into
// one text.
struct Entry {
  std::string kind;
  std::vector<std::string> keys;
  bool pending = false;
};

std::map<std::string, Entry> load_table() {
  std::ifstream in(LUMDRA_COMMAND_TABLE_JSON);
  std::stringstream text;
  text << in.rdbuf();
  const Json rows = Json::parse(text.str());
  std::map<std::string, Entry> table;
  for (const auto& row : rows) {
    // A repeated name overwrites the earlier row, so a duplicate shows up as fewer than the 96
    // entries expected.
    table[row.at("name").get<std::string>()] = {row.at("kind").get<std::string>(),
                                                row.at("keys").get<std::vector<std::string>>(),
                                                row.value("pending", false)};
  }
  return table;
}

std::vector<std::string> split_keys(std::string_view keys) {
  // next_key has to shorten the view it is given, or the loop below would not end. An empty text
  // gives no keys.
  std::vector<std::string> out;
  while (!keys.empty()) out.emplace_back(ipc::detail::next_key(keys));
  return out;
}

// Joining gives failures a readable form: {"a", "b"} becomes "a,b", and no keys give an empty
// text.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

TEST(ProgramCommands, MatchTheCommandTableRowForRow) {
  const auto table = load_table();
  ASSERT_EQ(table.size(), 96u);

  // Keeps addresses of rows beyond the loop that collects them, so program_commands must return a
  // table that lives on, not a temporary.
  std::map<std::string, const ipc::CommandRow*> built;
  for (const auto& row : program_commands()) {
    EXPECT_TRUE(built.emplace(std::string(row.name), &row).second) << "twice in the table: " << row.name;
  }

  for (const auto& [name, row] : built) {
    const auto it = table.find(name);
    if (it == table.end()) {
      ADD_FAILURE() << "built but not in command_table.json: " << name;
      continue;
    }
    const Entry& entry = it->second;
    EXPECT_FALSE(entry.pending) << name << " is built: mark it \"pending\": false in command_table.json";
    EXPECT_EQ(row->kind == ipc::CommandKind::sync ? "sync" : "async", entry.kind) << name;
    EXPECT_EQ(joined(split_keys(row->keys)), joined(entry.keys)) << name;
    // The arity is checked apart from the key text, so a row can fail here even when its keys
    // match.
    EXPECT_EQ(row->arity, entry.keys.size()) << name << ": the body reads another number of arguments";
  }
  // The opposite direction: the loop above starts from built rows and cannot notice a command that
  // was never built.
  for (const auto& [name, entry] : table) {
    if (!entry.pending) {
      EXPECT_TRUE(built.contains(name)) << "marked built but missing: " << name;
    }
  }
}

TEST(ProgramCommands, EveryBuiltNameIsFoundByTheDispatcher) {
  for (const auto& row : program_commands()) EXPECT_TRUE(is_command(row.name)) << row.name;
  // Without a name that must be refused, an is_command that accepts everything would pass.
  EXPECT_FALSE(is_command("File_exists"));
}

}  // namespace
}  // namespace lumdra::app
