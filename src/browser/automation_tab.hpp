// The tab of one automation run: a browser answering on the configured port,
// a fresh "about:blank" tab remembered for the stop commands, and a DevTools
// client connected to it. Every publisher and share-page capture opens its
// tab here, so the stop is checked the same way for all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "browser/browser_config.hpp"
#include "browser/browser_launch.hpp"
#include "browser/cdp_client.hpp"

namespace lumdra::browser {

struct AutomationTab {
  std::shared_ptr<CdpClient> client;
  std::uint16_t port = 0;
};

// The step that failed, with its display text.
struct AutomationTabFailure {
  enum class Step {
    browser,  // "启动浏览器失败: {}" (a stop while starting: "启动浏览器失败: 已取消")
    tab,      // "创建自动化标签页失败: {}"
    connect,  // "连接 CDP 失败: {}" (display form)
    // `AutomationCancelFlag` was set after the browser step or the tab step,
    // or while the tab or connect step failed: "已取消".
    stopped,
  };
  Step step;
  std::string text;
};

class [[nodiscard]] AutomationTabResult {
 public:
  AutomationTabResult(AutomationTab tab) : v_(std::move(tab)) {}              // NOLINT(implicit)
  AutomationTabResult(AutomationTabFailure failure) : v_(std::move(failure)) {}  // NOLINT(implicit)
  explicit operator bool() const { return v_.index() == 0; }
  AutomationTab& value() { return std::get<0>(v_); }
  const AutomationTabFailure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<AutomationTab, AutomationTabFailure> v_;
};

// `config` is settled (defaults filled, validated where the caller does).
// The tab's list and create requests take `launch`'s clock, log and request
// deadline; the connect takes `cdp`.
AutomationTabResult open_automation_tab(const EdgeConfig& config, const BrowserOptions& launch,
                                        const CdpOptions& cdp);

}  // namespace lumdra::browser
