// The Quark drive's TypeScript fake, started once per test program, with
// helpers to build shares and to read what the code sent, and Quark's share
// pages the commands under test are handed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/quark/quark_share_pages.hpp"
#include "fakes/ui_fake_process.hpp"

namespace lumdra::promotion::content::testing {

// One request as the fake recorded it.
struct Sent {
  std::string method;
  std::string host;
  std::string path;
  std::string raw_query;
  std::vector<std::string> header_names;  // as sent, without curl's own Host, Accept-Encoding, Content-Length
  Json headers;  // lower-case names
  std::string raw_body;

  std::optional<std::string> header(const std::string& lower_name) const {
    if (!headers.contains(lower_name)) return std::nullopt;
    return headers[lower_name].get<std::string>();
  }
};

class QuarkFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<fakes::UiFakeProcess>("quark"); }
  static void TearDownTestSuite() { fake_.reset(); }

  void SetUp() override {
    endpoints_ = std::make_unique<fakes::TsFakeEndpoints>(*fake_);
    clear();
  }
  void TearDown() override { endpoints_.reset(); }

  static Json control(const Json& command) { return fake_->post("quark_api", "/__fake/control", command); }
  static void clear() { control({{"op", "clearRequests"}}); }

  // A share of someone else's items; answers its link.
  static std::string add_share(const Json& items, const std::string& passcode = "") {
    Json command = {{"op", "addShare"}, {"title", "分享标题"}, {"items", items}};
    if (!passcode.empty()) command["passcode"] = passcode;
    return control(command)["shareUrl"].get<std::string>();
  }
  // A signed-in user; answers its cookie.
  static std::string add_user(const std::string& pus) {
    control({{"op", "addUser"}, {"pus", pus}});
    return "__pus=" + pus;
  }
  static void fail_next(const std::string& path, const Json& body, int status = 200) {
    control({{"op", "failNext"}, {"path", path}, {"times", 1}, {"status", status}, {"body", body}});
  }
  static void fail_next_raw(const std::string& path, const std::string& raw) {
    control({{"op", "failNext"}, {"path", path}, {"times", 1}, {"status", 200}, {"raw", raw}});
  }

  static std::vector<Sent> sent() {
    std::vector<Sent> out;
    for (const auto& r : fake_->get("quark_api", "/__fake/requests")) {
      Sent s{r["method"], r["host"], r["path"], r["rawQuery"], {}, r["headers"], r["rawBody"]};
      for (const auto& name : r["headerNames"]) {
        const auto n = name.get<std::string>();
        if (n != "Host" && n != "Accept-Encoding" && n != "Content-Length") s.header_names.push_back(n);
      }
      out.push_back(std::move(s));
    }
    return out;
  }
  // "PATH" or "PATH NAME" (the listed folder or the archive, by name; the
  // root as "0") of each request, in order.
  static std::vector<std::string> sequence() {
    const Json names = control({{"op", "names"}});
    std::vector<std::string> out;
    for (const auto& s : sent()) {
      std::string line = s.path;
      std::string fid;
      for (const std::string key : {"pdir_fid=", "&fid="}) {
        const auto at = s.raw_query.find(key);
        if (at != std::string::npos) fid = s.raw_query.substr(at + key.size(), s.raw_query.find('&', at + 1) - at - key.size());
      }
      if (s.path.ends_with("preview_tree")) fid = Json::parse(s.raw_body)["fid"].get<std::string>();
      if (!fid.empty()) line += " " + (names.contains(fid) ? names[fid].get<std::string>() : fid);
      out.push_back(line);
    }
    return out;
  }

  static std::string host_of(const std::string& role) {
    const std::string address = fake_->address(role);
    return address.substr(address.find("://") + 3);
  }

  drives::DriveHttp env_;
  const drives::SharePages& pages_ = drives::quark_share_pages();
  static inline std::unique_ptr<fakes::UiFakeProcess> fake_;
  std::unique_ptr<fakes::TsFakeEndpoints> endpoints_;
};

}  // namespace lumdra::promotion::content::testing
