/*
 * Drives the updater plugin from version check to replaced executable, against a local update host
 * and a throwaway "program" in a temporary folder. The fixture publishes a signed package and
 * manifest, makes a plugin, runs a check for a rid and passes that rid to the install; tests then
 * look at the answer, the emitted channel events and the files left beside the executable.
 * Endpoints and the public key have to be set before a plugin is initialised. Further tests
 * exercise the start probe, version ordering and minisign verification directly.
 */
#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <cstring>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "fakes/update_host.hpp"
#include "http/endpoints.hpp"
#include "platform/support/temp_dir.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/update_install.hpp"
#include "shell/plugins/update_manifest.hpp"
#include "shell/support/fake_host.hpp"

namespace fs = std::filesystem;
using lumdra::fakes::make_tar_gz;
using lumdra::fakes::MinisignKeyPair;
using lumdra::fakes::UpdateHost;
using lumdra::testing::call_plugin;
using lumdra::testing::TempDir;

namespace lumdra::shell::plugins {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests that
// care about absence ask fs::exists as well.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. An existing file is truncated, and a symlink is followed to its target.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A program for this machine: this test's own ELF header made to name one
// loadable segment, the whole file, then `rest`.
std::string program_of(const std::string& rest) {
  Elf64_Ehdr header{};
  const std::string own = read_file("/proc/self/exe").substr(0, sizeof header);
  std::memcpy(&header, own.data(), sizeof header);
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  // The copied header still describes the section table of the test binary, at an offset this much
  // shorter file does not have, so these fields are cleared.
  header.e_shoff = 0;
  header.e_shentsize = 0;
  header.e_shnum = 0;
  header.e_shstrndx = 0;
  Elf64_Phdr segment{};
  segment.p_type = PT_LOAD;
  segment.p_flags = PF_R | PF_X;
  // The segment covers both headers and `rest`: 64 + 56 + 4 = 124 bytes for "junk". Dropping even
  // one byte of the result makes the segment reach past the end of the file, which the truncation
  // cases below depend on.
  segment.p_filesz = segment.p_memsz = sizeof header + sizeof segment + rest.size();
  segment.p_align = 4096;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
         std::string(reinterpret_cast<const char*>(&segment), sizeof segment) + rest;
}

// Keeps emitted events in order. The lock is there because an install can run on another thread,
// as in the cancel test.
class RecordingMediator : public lumdra::testing::FakeMediator {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

// Replaces the mediator the plugin sees, so its events land in `recording`. The inherited
// fake_mediator() still returns the base class's own mediator, which receives none of them.
class UpdaterHost : public testing::FakePluginHost {
 public:
  ipc::Mediator& mediator() override { return recording; }
  RecordingMediator recording;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(http::override_endpoints(server.endpoints()));
    // The configuration must already hold a JSON object for "updater", since parse throws on text
    // that is not JSON. Only `pubkey` is changed, so packages signed by `keys` verify while the
    // other settings stay as the context gave them.
    Json settings = Json::parse(host.mutable_context().config.plugins["updater"]);
    settings["pubkey"] = keys.public_key_base64();
    host.mutable_context().config.plugins["updater"] = settings.dump();
    write_file(exe(), old_program);
    ::chmod(exe().c_str(), 0755);
  }
  // The override is set through free functions rather than held by the fixture, so it has to be
  // undone here or it would carry over into the next test.
  void TearDown() override { http::reset_endpoints(); }

  fs::path exe() const { return tmp / "lumdra"; }

  // The programs of these tests are never run: their start check is a
  // recording stand-in that says what `starts` says.
  PluginPtr make_plugin() {
    UpdaterOptions options{exe()};
    // The probe captures the fixture, so a plugin must not outlive it. It reads `starts` when it
    // is called, which lets a test change the outcome up to the moment of the install.
    options.start_probe = [this](const fs::path& path) -> Result<void> {
      probed.push_back(read_file(path));
      if (starts) return ok();
      return fail("the new program does not start: ended by signal 11");
    };
    PluginPtr p = updater_plugin(std::move(options));
    host.init(*p);
    return p;
  }
  std::vector<std::string> probed;
  bool starts = true;

  // Publishes `version` with a package holding `program`, signed by `signer`.
  void publish(const std::string& version, const std::string& program, bool with_length = true,
               const MinisignKeyPair* signer = nullptr, std::string package = {}) {
    // An empty `package` means "build the usual one", with the program inside a versioned folder
    // such as lumdra-3.3.0/lumdra.
    if (package.empty()) package = make_tar_gz({{"lumdra-" + version + "/lumdra", program}});
    // The signature covers the package as given here. A test that calls set_package afterwards
    // changes only the served bytes and leaves the manifest's signature as it was.
    const std::string signature = (signer ? *signer : keys).sign_package(package, version);
    server.set_package("/packages/lumdra.tar.gz", package, with_length);
    server.set_manifest(Json{{"version", version},
                             {"notes", "修复若干问题\n新增功能"},
                             {"pub_date", "2025-06-01T00:00:00Z"},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"url", server.address() + "/packages/lumdra.tar.gz"}, {"signature", signature}}}}}}
                            .dump());
  }

  // Expects the plugin to have answered by the time the call returns, so an install blocks its
  // caller until it has finished or failed.
  testing::Answer run(Plugin& p, const std::string& key, const Json& args = Json::object()) {
    auto outcome = call_plugin(p, key, args.dump());
    EXPECT_TRUE(outcome.handled) << key;
    EXPECT_TRUE(outcome.answer->answered) << key;
    return *outcome.answer;
  }

  // Needs an offered update: with a "null" reply, at("rid") throws and the test fails there.
  std::uint64_t check_rid(Plugin& p) {
    const auto answer = run(p, "plugin:updater|check");
    EXPECT_TRUE(answer.ok) << answer.json;
    return Json::parse(answer.json).at("rid").get<std::uint64_t>();
  }

  testing::Answer install(Plugin& p, std::uint64_t rid) {
    return run(p, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:5"}});
  }

  // Reads the events without taking the lock, so call it only after the install has returned.
  std::vector<Json> channel_events() {
    std::vector<Json> out;
    for (const auto& [name, payload] : host.recording.events) {
      EXPECT_EQ(name, "__CHANNEL__:5");
      out.push_back(payload);
    }
    return out;
  }

  TempDir tmp;
  UpdateHost server;
  MinisignKeyPair keys;
  UpdaterHost host;
  const std::string old_program = "#!/bin/sh\necho old\n";
  // 64 + 56 header bytes, 307200 filler bytes and 9 of text make 307329 bytes, a size that the
  // leftover-file test below relies on being under 1 MiB.
  const std::string new_program = program_of(std::string(300 * 1024, 'n') + "new build");
};

TEST_F(UpdaterTest, offers_a_newer_version_read_from_the_update_host) {
  publish("3.3.0", new_program);
  auto p = make_plugin();
  const auto answer = run(*p, "plugin:updater|check");
  ASSERT_TRUE(answer.ok) << answer.json;
  const Json reply = Json::parse(answer.json);
  EXPECT_TRUE(reply.at("rid").is_number_unsigned());
  EXPECT_EQ(reply.at("currentVersion"), "3.2.0");
  EXPECT_EQ(reply.at("version"), "3.3.0");
  EXPECT_EQ(reply.at("date"), "2025-06-01T00:00:00Z");
  EXPECT_EQ(reply.at("body"), "修复若干问题\n新增功能");
  EXPECT_EQ(reply.at("rawJson").at("version"), "3.3.0");
  // The manifest is the only thing requested: a check by itself does not fetch the package.
  EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/download/lumdra/latest.json"});
}

TEST_F(UpdaterTest, a_version_that_is_not_newer_gives_null) {
  auto p = make_plugin();
  // The running version is 3.2.0. A leading "v" and build metadata do not make a version newer,
  // and 3.2.0-beta.1 comes before 3.2.0. Having nothing to offer is a successful answer, not an
  // error. One plugin serves all five rounds, so each check has to read the manifest afresh.
  for (const char* version : {"3.2.0", "v3.2.0", "3.1.9", "3.2.0-beta.1", "3.2.0+build.7"}) {
    publish(version, new_program);
    const auto answer = run(*p, "plugin:updater|check");
    EXPECT_TRUE(answer.ok) << version;
    EXPECT_EQ(answer.json, "null") << version;
  }
}

TEST_F(UpdaterTest, a_manifest_without_what_the_platform_needs_fails_the_check) {
  const std::string url = server.address() + "/packages/lumdra.tar.gz";
  struct Case {
    const char* what;
    Json manifest;
    int status;
    const char* error;
  };
  // The top-level case has no `platforms`, so the manifest itself is taken as the entry, yet the
  // error still names linux-x86_64. In the last case the body is an empty object, which would
  // otherwise be reported as a missing version; the HTTP status must therefore win over the
  // content.
  const std::vector<Case> cases = {
      {"no linux entry", {{"version", "3.3.0"}, {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "s"}}}}}}, 200,
       "the platform linux-x86_64 was not found in the update manifest"},
      {"entry without url", {{"version", "3.3.0"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}}, 200,
       "the update manifest entry for linux-x86_64 has no `url`"},
      {"entry without signature", {{"version", "3.3.0"}, {"platforms", {{"linux-x86_64", {{"url", url}}}}}}, 200,
       "the update manifest entry for linux-x86_64 has no `signature`"},
      {"top level without signature", {{"version", "3.3.0"}, {"url", url}}, 200,
       "the update manifest entry for linux-x86_64 has no `signature`"},
      {"no version", {{"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "s"}}}}}}, 200,
       "update manifest has no valid `version`: missing"},
      {"host error", Json::object(), 500, "update check failed: HTTP 500 Internal Server Error"},
  };
  auto p = make_plugin();
  for (const auto& c : cases) {
    server.set_manifest(c.manifest.dump(), c.status);
    const auto answer = run(*p, "plugin:updater|check");
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.json, Json(c.error).dump()) << c.what;
  }
  // A manifest that is not JSON fails too.
  server.set_manifest("<html>", 200);
  EXPECT_EQ(run(*p, "plugin:updater|check").json, Json("update manifest is not JSON").dump());
}

TEST_F(UpdaterTest, a_manifest_without_platforms_carries_the_entry_at_its_top_level) {
  // Here the program lies at the root of the archive, whereas publish() puts it in a versioned
  // folder; the install has to find it in both places.
  const std::string package = make_tar_gz({{"lumdra", new_program}});
  server.set_package("/p.tar.gz", package);
  server.set_manifest(
      Json{{"version", "3.3.0"}, {"url", server.address() + "/p.tar.gz"}, {"signature", keys.sign_package(package, "3.3.0")}}.dump());
  auto p = make_plugin();
  const auto answer = run(*p, "plugin:updater|check");
  ASSERT_TRUE(answer.ok) << answer.json;
  const Json reply = Json::parse(answer.json);
  // Optional manifest fields that are absent come back as null members, not as missing ones; at()
  // would throw if they were left out.
  EXPECT_TRUE(reply.at("date").is_null());
  EXPECT_TRUE(reply.at("body").is_null());
  EXPECT_TRUE(install(*p, reply.at("rid").get<std::uint64_t>()).ok);
  EXPECT_EQ(read_file(exe()), new_program);
}

// A new program that does not start never replaces the running one.
TEST_F(UpdaterTest, a_new_program_that_does_not_start_leaves_the_old_one_in_place) {
  write_file(exe(), old_program);
  publish("3.3.0", new_program);
  starts = false;
  auto p = make_plugin();
  const auto answer = install(*p, check_rid(*p));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.json), "install failed: the new program does not start: ended by signal 11");
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0], new_program) << "the staged program, whole, is what was started";
  EXPECT_EQ(read_file(exe()), old_program);
  // A refused start must leave the folder as it was, with neither a kept copy of the old program
  // nor a staged file behind.
  EXPECT_FALSE(fs::exists(update::previous_path(exe())));
  EXPECT_FALSE(fs::exists(update::staged_path(exe())));
}

// The real start check: a program that starts and ends, one that crashes
// at once, one that never ends, and a file that is no program.
TEST(UpdateStartProbe, tells_a_program_that_starts_from_one_that_does_not) {
  lumdra::testing::TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  // Exits with 0 only if LUMDRA_UPDATE_PROBE is 1 and with 3 otherwise, so success also shows that
  // the probe sets the variable for the program it starts.
  EXPECT_TRUE(update::probe_start(script("ok", "[ \"$LUMDRA_UPDATE_PROBE\" = 1 ] && exit 0; exit 3")).ok());
  EXPECT_EQ(update::probe_start(script("gui", "exit 3")).error(), "the new program does not start: exit status 3");
  EXPECT_EQ(update::probe_start(script("crash", "kill -SEGV $$")).error(),
            "the new program does not start: ended by signal 11");
  // With exec, the sleep takes over the shell's process, so the probe is waiting on the sleep
  // itself and not on a shell with a child. The short limit keeps the test from waiting the full
  // 30 seconds.
  EXPECT_EQ(update::probe_start(script("hang", "exec sleep 30"), std::chrono::milliseconds(300)).error(),
            "the new program does not start: still running after 300 ms");
  const fs::path junk = dir.path() / "junk";
  // This file has a well-formed header for this machine but no usable code. How it fails is left
  // to the system, so only the failure is checked, not its text.
  write_file(junk, program_of("junk"));
  fs::permissions(junk, fs::perms::owner_all);
  EXPECT_FALSE(update::probe_start(junk).ok());
}

TEST_F(UpdaterTest, the_host_down_fails_the_check_with_a_text) {
  server.stop();
  auto p = make_plugin();
  const auto answer = run(*p, "plugin:updater|check");
  EXPECT_FALSE(answer.ok);
  // Only the prefix is fixed; what follows depends on how the connection failed.
  EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with("update check failed: ")) << answer.json;
}

TEST_F(UpdaterTest, download_and_install_reports_progress_and_replaces_the_executable) {
  for (const bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with Content-Length" : "chunked, no Content-Length");
    // The fixture lives through both rounds, so events of the first would otherwise be counted in
    // the second, and the first install has already replaced the old program.
    host.recording.events.clear();
    write_file(exe(), old_program);
    publish("3.3.0", new_program, with_length);
    auto p = make_plugin();
    const auto answer = install(*p, check_rid(*p));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");

    const auto events = channel_events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().at("event"), "Started");
    // Packing the same entry again gives the size to expect, which requires make_tar_gz to give
    // equally long output for equal input.
    const std::uint64_t package_size = make_tar_gz({{"lumdra-3.3.0/lumdra", new_program}}).size();
    if (with_length) {
      EXPECT_EQ(events.front().at("data").at("contentLength"), package_size);
    } else {
      EXPECT_FALSE(events.front().at("data").contains("contentLength"));
    }
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    // Skips Started at the front and Finished at the back: of five events, those at 1 to 3 are
    // added up. Writing i + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].at("event"), "Progress");
      received += events[i].at("data").at("chunkLength").get<std::uint64_t>();
    }
    EXPECT_EQ(received, package_size);

    EXPECT_EQ(read_file(exe()), new_program);
    EXPECT_EQ(fs::status(exe()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The old program is kept after a successful install; the next plugin start removes it, as a
    // later test shows.
    EXPECT_EQ(read_file(update::previous_path(exe())), old_program);
    EXPECT_FALSE(fs::exists(update::staged_path(exe())));
  }
}

TEST_F(UpdaterTest, a_package_whose_signature_does_not_verify_is_never_installed) {
  const MinisignKeyPair stranger;
  const std::string package = make_tar_gz({{"lumdra", new_program}});
  std::string tampered = package;
  // Flipping one bit in the middle keeps the length the same, so only the signature can reveal the
  // change.
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    const MinisignKeyPair* signer;
    std::string served;
  };
  const std::vector<Case> cases = {
      {"package changed after signing", nullptr, tampered},
      {"signed by another key", &stranger, package},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("3.3.0", new_program, true, c.signer, package);
    // publish() has signed the untouched package; this swaps in the bytes of the case under the
    // same URL. For the stranger's case the bytes stay the same and only the signing key is wrong.
    server.set_package("/packages/lumdra.tar.gz", c.served);
    auto p = make_plugin();
    const auto answer = install(*p, check_rid(*p));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with(std::string(kSignatureRefused) + ": "))
        << answer.json;
    EXPECT_EQ(read_file(exe()), old_program);
    EXPECT_FALSE(fs::exists(update::previous_path(exe())));
    EXPECT_FALSE(fs::exists(update::staged_path(exe())));
  }
}

TEST_F(UpdaterTest, a_package_without_the_executable_or_a_stale_check_installs_nothing) {
  publish("3.3.0", new_program, true, nullptr, make_tar_gz({{"README", "no program here"}}));
  auto p = make_plugin();
  const std::uint64_t rid = check_rid(*p);
  // The package verifies but has no program in it. The rid is spent even by this failed install,
  // which is why the second attempt reports it as not found.
  auto answer = install(*p, rid);
  EXPECT_EQ(answer.json, Json("update package holds no file named lumdra").dump());
  EXPECT_EQ(read_file(exe()), old_program);
  // A check's update is used once; an unknown one is refused.
  answer = install(*p, rid);
  EXPECT_EQ(answer.json, Json("update not found: " + std::to_string(rid)).dump());
}

// Signed with the trusted key, yet no program for this place or this machine.
TEST_F(UpdaterTest, a_signed_package_whose_entry_leaves_its_folder_or_is_no_program_installs_nothing) {
  std::string other_machine = new_program;
  // This is the low byte of the little-endian field: on x86-64, 62 (0x3e) becomes 65 (0x41), a
  // different machine.
  other_machine[18] ^= 0x7f;  // e_machine
  std::string other_class = new_program;
  other_class[4] = other_class[4] == 2 ? 1 : 2;  // EI_CLASS
  // Every package here is properly signed, so each refusal comes from looking at its entries. The
  // cuts fall on purpose: 20 bytes end just after e_machine, so the header looks right as far as
  // it goes; 64 bytes hold the whole header but no program header; one byte less than the full
  // size leaves the segment running past the end. A bad entry refuses the package even when it is
  // not the program itself.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
  } cases[] = {
      {"a parent folder", {{"../lumdra", new_program}}, "update package holds an entry outside its folder: ../lumdra"},
      {"a parent folder inside", {{"lumdra-3.3.0/../../lumdra", new_program}},
       "update package holds an entry outside its folder: lumdra-3.3.0/../../lumdra"},
      {"an absolute name", {{(tmp / "elsewhere/lumdra").string(), new_program}},
       "update package holds an entry outside its folder: " + (tmp / "elsewhere/lumdra").string()},
      {"another entry before the program", {{"../README", "x"}, {"lumdra", new_program}},
       "update package holds an entry outside its folder: ../README"},
      {"an empty program", {{"lumdra", ""}}, "update package holds an empty executable: lumdra"},
      {"a script", {{"lumdra", "#!/bin/sh\necho new\n"}}, "update package holds no executable for this machine: lumdra"},
      {"a cut header", {{"lumdra", new_program.substr(0, 20)}},
       "update package holds no executable for this machine: lumdra"},
      {"the first 64 bytes of a program", {{"lumdra", new_program.substr(0, 64)}},
       "update package holds a truncated executable: lumdra"},
      {"a program cut short", {{"lumdra", new_program.substr(0, new_program.size() - 1)}},
       "update package holds a truncated executable: lumdra"},
      {"the first MiB of a real program", {{"lumdra", read_file("/proc/self/exe").substr(0, 1 << 20)}},
       "update package holds a truncated executable: lumdra"},
      {"another machine", {{"lumdra", other_machine}}, "update package holds no executable for this machine: lumdra"},
      {"another word size", {{"lumdra", other_class}}, "update package holds no executable for this machine: lumdra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("3.3.0", new_program, true, nullptr, make_tar_gz(c.entries));
    auto p = make_plugin();
    const auto answer = install(*p, check_rid(*p));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json), c.error);
    EXPECT_EQ(read_file(exe()), old_program);
    EXPECT_FALSE(fs::exists(update::previous_path(exe())));
    EXPECT_FALSE(fs::exists(update::staged_path(exe())));
  }
  // The absolute entry pointed into this folder, so its absence shows that nothing was unpacked
  // there.
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

TEST_F(UpdaterTest, a_package_signed_for_another_file_or_version_is_never_installed) {
  const std::string package = make_tar_gz({{"lumdra", new_program}});
  // All three signatures come from the configured key and cover exactly the bytes served, so the
  // refusal can only come from what the trusted comment names. Without that rule, a genuine 3.2.5
  // package could be installed under a manifest that says 3.3.0.
  const struct {
    const char* what;
    std::string signature;
  } cases[] = {
      {"an older version's package", keys.sign_package(package, "3.2.5")},
      {"a file name that is no release", keys.sign(package, true, "timestamp:1700000000\tfile:lumdra.tar.gz")},
      {"no file named at all", keys.sign(package, true, "untitled")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.set_package("/packages/lumdra.tar.gz", package);
    server.set_manifest(Json{{"version", "3.3.0"},
                             {"url", server.address() + "/packages/lumdra.tar.gz"},
                             {"signature", c.signature}}
                            .dump());
    auto p = make_plugin();
    const auto answer = install(*p, check_rid(*p));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with(std::string(kSignatureRefused) + ": "))
        << answer.json;
    EXPECT_EQ(read_file(exe()), old_program);
  }
}

TEST_F(UpdaterTest, oversized_manifests_packages_and_expansions_are_refused) {
  const std::string big_program(2 << 20, 'x');  // compresses to a few KiB
  const std::string package = make_tar_gz({{"lumdra", big_program}});
  UpdaterOptions small{exe()};
  small.max_manifest_bytes = 4096;
  // One byte below the real size, so the first case fails in the download. The second raises the
  // limit to exactly the package size, which is allowed, and then 2 MiB of content runs into the 1
  // MiB expansion limit.
  small.max_package_bytes = package.size() - 1;
  small.max_expanded_bytes = 1 << 20;
  const struct {
    const char* what;
    std::function<void(UpdaterOptions&)> tweak;
    std::string error;
  } cases[] = {
      {"package above its limit", [](UpdaterOptions&) {},
       "download failed: the package is larger than " + std::to_string(package.size() - 1) + " bytes"},
      {"expansion above its limit", [&](UpdaterOptions& o) { o.max_package_bytes = package.size(); },
       "update package expands beyond 1048576 bytes"},
  };
  // Without a Content-Length the excess shows only as bytes arrive, yet the error must be the same
  // in both forms.
  for (const bool with_length : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_length ? ", with length" : ", chunked"));
      server.set_package("/packages/lumdra.tar.gz", package, with_length);
      server.set_manifest(Json{{"version", "3.3.0"},
                               {"url", server.address() + "/packages/lumdra.tar.gz"},
                               {"signature", keys.sign_package(package, "3.3.0")}}
                              .dump());
      // Each round works on a fresh copy, so a raised limit does not leak into the next case.
      UpdaterOptions options = small;
      c.tweak(options);
      PluginPtr p = updater_plugin(options);
      host.init(*p);
      const auto answer = install(*p, check_rid(*p));
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(Json::parse(answer.json), c.error);
      EXPECT_EQ(read_file(exe()), old_program);
      EXPECT_FALSE(fs::exists(update::staged_path(exe())));
    }
  }
  server.set_manifest(Json{{"version", "3.3.0"}, {"notes", std::string(5000, 'n')}, {"url", "x"}, {"signature", "y"}}
                          .dump());
  PluginPtr p = updater_plugin(small);
  host.init(*p);
  const auto answer = run(*p, "plugin:updater|check");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.json), "update check failed: the manifest is larger than 4096 bytes");
}

TEST_F(UpdaterTest, a_stalled_or_trickling_download_ends_and_a_cancel_ends_it_at_once) {
  // Each reading of the clock moves it ten seconds on.
  auto ticking = [] {
    // The time is shared by all copies of the returned function, so copying the options does not
    // restart the clock.
    auto at = std::make_shared<std::chrono::steady_clock::time_point>();
    return [at] { return *at += std::chrono::seconds(10); };
  };
  // With ten seconds per reading, the 30 s window runs out after a few readings and no real
  // waiting. In the last case 20 s have passed two readings after the start: over the 15 s limit,
  // but not yet long enough for the stall rule.
  const struct {
    const char* what;
    std::string first;
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {"head, then nothing", "", std::chrono::minutes(30), "download failed: less than 1024 bytes in 30 s"},
      {"a few bytes, then nothing", "\x1f\x8b", std::chrono::minutes(30),
       "download failed: less than 1024 bytes in 30 s"},
      {"past the overall limit", "", std::chrono::seconds(15), "download failed: not finished within 15 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.set_stalling_package("/packages/slow.tar.gz", 1 << 20, c.first);
    // The download never completes, so this signature over "x" is never verified; it only has to
    // be present for the check to accept the entry.
    server.set_manifest(Json{{"version", "3.3.0"},
                             {"url", server.address() + "/packages/slow.tar.gz"},
                             {"signature", keys.sign_package("x", "3.3.0")}}
                            .dump());
    UpdaterOptions options{exe()};
    options.clock = ticking();
    options.download_limit = c.limit;
    PluginPtr p = updater_plugin(options);
    host.init(*p);
    const auto answer = install(*p, check_rid(*p));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json), c.error);
    EXPECT_EQ(read_file(exe()), old_program);
    // The package file was never given a name that could stay behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"lumdra"});
  }

  // A cancel from the page, on the real clock.
  server.set_stalling_package("/packages/stuck.tar.gz", 1 << 20, "");
  server.set_manifest(Json{{"version", "3.3.0"},
                           {"url", server.address() + "/packages/stuck.tar.gz"},
                           {"signature", keys.sign_package("x", "3.3.0")}}
                          .dump());
  auto p = make_plugin();
  const std::uint64_t rid = check_rid(*p);
  testing::Answer answer;
  std::thread download([&] { answer = install(*p, rid); });
  // Cancelling before the request has reached the server might find no download under way and
  // return false. The join further down must come before `answer` is read, since the other thread
  // writes it.
  server.wait_for_request("/packages/stuck.tar.gz");
  EXPECT_TRUE(cancel_update_download());
  download.join();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.json), kDownloadCancelled);
  EXPECT_FALSE(cancel_update_download());  // none under way any more
}

TEST_F(UpdaterTest, a_leftover_staged_file_or_a_link_in_its_place_is_replaced_never_written_through) {
  write_file(tmp / "precious", "mine");
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a leftover file");
    write_file(exe(), old_program);
    // On a symlink this removes the link and not its target, and it does nothing if the file is
    // absent.
    fs::remove(update::staged_path(exe()));
    if (as_link) {
      fs::create_symlink(tmp / "precious", update::staged_path(exe()));
    } else {
      // At 1 MiB the leftover is longer than the new program, so writing over it without
      // truncating would leave a tail of 'z' that the comparison below would catch.
      write_file(update::staged_path(exe()), std::string(1 << 20, 'z'));
    }
    publish("3.3.0", new_program);
    auto p = make_plugin();
    const auto answer = install(*p, check_rid(*p));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(read_file(exe()), new_program);
    EXPECT_FALSE(fs::exists(update::staged_path(exe())));
    EXPECT_EQ(read_file(tmp / "precious"), "mine");
  }
}

TEST_F(UpdaterTest, a_start_removes_the_executable_kept_by_the_last_install) {
  write_file(update::previous_path(exe()), old_program);
  auto p = make_plugin();
  EXPECT_FALSE(fs::exists(update::previous_path(exe())));
  EXPECT_TRUE(fs::exists(exe()));
}

TEST(UpdateVersions, compare_by_semantic_version_precedence) {
  // The pairs cover numeric rather than textual order (9 before 10, beta.2 before beta.11), a
  // pre-release before its release, a numeric identifier before an alphabetic one, and a shorter
  // identifier list before a longer one with the same start.
  const std::vector<std::pair<const char*, const char*>> ascending = {
      {"3.2.0", "3.2.1"},          {"3.9.0", "3.10.0"},           {"3.3.0-beta", "3.3.0"},
      {"3.3.0-alpha", "3.3.0-beta"}, {"3.3.0-beta.2", "3.3.0-beta.11"}, {"3.3.0-1", "3.3.0-alpha"},
      {"3.3.0-beta", "3.3.0-beta.1"}, {"2.99.99", "3.0.0"},
  };
  for (const auto& [lower, higher] : ascending) {
    const auto a = parse_semver(lower), b = parse_semver(higher);
    ASSERT_TRUE(a && b);
    EXPECT_LT(update::compare_versions(*a, *b), 0) << lower << " < " << higher;
    EXPECT_GT(update::compare_versions(*b, *a), 0) << higher << " > " << lower;
  }
  EXPECT_EQ(update::compare_versions(*parse_semver("3.2.0+a"), *parse_semver("3.2.0+b")), 0);
}

TEST(Minisign, verifies_both_signature_forms_and_reads_the_shipped_key) {
  const MinisignKeyPair keys;
  auto key = minisign::parse_public_key(keys.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  // The prehashed form signs a BLAKE2b-512 digest of the message; the other signs the message
  // itself.
  for (const bool prehashed : {true, false}) {
    EXPECT_TRUE(minisign::verify(*key, "payload", keys.sign("payload", prehashed))) << prehashed;
    EXPECT_EQ(minisign::verify(*key, "payloaD", keys.sign("payload", prehashed)).error(), "signature does not verify");
  }
  // The key the build ships with is a minisign public key of the same form.
  std::string shipped = read_file(fs::path(LUMDRA_SOURCE_DIR) / "assets" / "update-pubkey.txt");
  // Measures the key without trailing newlines, then parses the text as read, so a final newline
  // in the file has to be accepted.
  EXPECT_EQ(shipped.find_last_not_of("\n") + 1, 152u);
  EXPECT_TRUE(minisign::parse_public_key(shipped));
}

TEST(Minisign, a_changed_trusted_comment_is_refused) {
  const MinisignKeyPair keys;
  auto key = minisign::parse_public_key(keys.public_key_base64());
  ASSERT_TRUE(key);
  auto text = base64::decode(keys.sign("payload", true, "file:lumdra.tar.gz"));
  ASSERT_TRUE(text);
  std::string changed = *text;
  // Both strings are 11 characters long, so nothing else in the text shifts and the payload's own
  // signature still matches. The changed text is passed on decoded, so verify must take that as
  // well as the base64 form used above.
  changed.replace(changed.find("file:lumdra"), 11, "file:evil00");
  EXPECT_EQ(minisign::verify(*key, "payload", changed).error(), "trusted comment does not verify");
}

}  // namespace
}  // namespace lumdra::shell::plugins
