// The whole road of a self-update: a copy of a program in a temporary
// folder checks the loopback update host, downloads, verifies and installs
// the new build over itself, restarts through the process plugin, and the
// new build starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/support/startup_support.hpp"
#include "base/json.hpp"
#include "fakes/update_host.hpp"

namespace lumdra::startup_test {
namespace {

TEST(SelfUpdate, a_copy_of_the_program_updates_itself_and_the_new_build_starts) {
  TempDir dir;
  const fs::path app = dir.path() / "app";
  fs::create_directories(app);
  const fs::path exe = copy_helper("lumdra_update_child", app);
  const std::string new_build = read_file(exe) + "LUMDRA-NEW-BUILD";

  fakes::UpdateHost host;
  fakes::MinisignKeyPair keys;
  const std::string package = fakes::make_tar_gz({{"lumdra_update_child", new_build}});
  host.set_package("/download/lumdra/lumdra-3.3.0-linux-x86_64.tar.gz", package);
  host.set_manifest(Json{{"version", "3.3.0"},
                         {"platforms",
                          {{"linux-x86_64",
                            {{"url", host.address() + "/download/lumdra/lumdra-3.3.0-linux-x86_64.tar.gz"},
                             {"signature", keys.sign_package(package, "3.3.0")}}}}}}
                        .dump());
  write_file(dir.path() / "endpoints.json", host.endpoints().dump());
  write_file(dir.path() / "pubkey.txt", keys.public_key_base64());
  const fs::path log = dir.path() / "log.txt";

  const ChildResult run = run_child(
      exe, {(dir.path() / "endpoints.json").string(), (dir.path() / "pubkey.txt").string(), log.string()});

  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(split_lines(read_file(log)),
            (std::vector<std::string>{"start old", "event __CHANNEL__:7 Started", "event __CHANNEL__:7 Progress",
                                      "event __CHANNEL__:7 Finished", "installed", "start new", "previous removed"}));
  EXPECT_EQ(read_file(exe), new_build);
  EXPECT_FALSE(fs::exists(app / "lumdra_update_child.old"));
  EXPECT_FALSE(fs::exists(app / "lumdra_update_child.new"));
}

}  // namespace
}  // namespace lumdra::startup_test
