// Browser install candidates inside a temporary folder: Edge, Chrome and a
// second chrome (Chromium), none installed until install() writes its
// executable.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "browser/browser_locations.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::testing {

enum Install { kEdge = 0, kChrome = 1, kChromium = 2 };

class FakeInstalls {
 public:
  FakeInstalls()
      : candidates{
            {(tmp / "edge/msedge").string(), (tmp / "home/edge/Default").string(), browser::BrowserType::edge},
            {(tmp / "chrome/chrome").string(), (tmp / "home/chrome/Default").string(), browser::BrowserType::chrome},
            {(tmp / "chromium/chromium").string(), (tmp / "home/chromium/Default").string(),
             browser::BrowserType::chrome},
        } {}

  void install(std::initializer_list<Install> which) {
    for (const Install i : which) write_file(candidates[i].executable_path, "#!/bin/sh\n");
  }

  // [executable, user data folder] of one candidate.
  std::vector<std::string> paths(Install i) const {
    return {candidates[i].executable_path, candidates[i].user_data_dir};
  }

  TempDir tmp;
  std::vector<browser::BrowserCandidate> candidates;
};

}  // namespace lumdra::testing
