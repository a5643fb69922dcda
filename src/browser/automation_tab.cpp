/*
 * Builds the tab of one run in three dependent steps: a browser that answers, a new tab, then a
 * DevTools connection to that tab's WebSocket URL. The cancel flag is read between the steps, and
 * failure() also reads it when a step fails, so an error caused by a stop is reported as the stop.
 */
#include "browser/automation_tab.hpp"

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"

namespace lumdra::browser {

namespace {

AutomationTabFailure failure(AutomationTabFailure::Step step, std::string text) {
  // A step that failed while a stop was requested was ended by the stop.
  if (step != AutomationTabFailure::Step::browser && automation_cancelled()) {
    return {AutomationTabFailure::Step::stopped, "已取消"};
  }
  return {step, std::move(text)};
}

}  // namespace

AutomationTabResult open_automation_tab(const EdgeConfig& config, const BrowserOptions& launch,
                                        const CdpOptions& cdp) {
  using Step = AutomationTabFailure::Step;
  if (auto started = ensure_browser(config, launch); !started) {
    return failure(Step::browser, "启动浏览器失败: " + started.error());
  }
  if (automation_cancelled()) return failure(Step::stopped, {});
  TabOptions tab_options;
  tab_options.clock = launch.clock;
  tab_options.log = launch.log;
  tab_options.request_deadline = launch.request_deadline;
  auto tab = open_tab(config.debug_port, "about:blank", tab_options);
  if (!tab) return failure(Step::tab, "创建自动化标签页失败: " + tab.error());
  // Remembering the tab before connecting lets a stop during the connect close it. The check that
  // follows catches a stop that came while the tab was being created and not yet remembered.
  set_active_tab(tab.value().id, config.debug_port);
  if (automation_cancelled()) return failure(Step::stopped, {});
  auto client = cdp_connect(tab.value().ws_url, cdp);
  if (!client) return failure(Step::connect, "连接 CDP 失败: " + client.error().display());
  return AutomationTab{client.value(), config.debug_port};
}

}  // namespace lumdra::browser
