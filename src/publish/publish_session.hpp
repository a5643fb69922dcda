// The browser half of every publishing command: clear the cancel flags,
// settle the browser configuration, then open the run's automation tab
// (browser/automation_tab).
// Each failure is one text, logged as an "ERROR" event (the tab step only
// rejects) and returned as the command's rejection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "browser/browser_launch.hpp"
#include "browser/cdp_client.hpp"
#include "publish/publish_frame.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::ipc {
struct CommandEnv;
}

namespace lumdra::publish {

// What a publishing run needs from outside; commands fill it from their
// environment, tests point it at a fake endpoint and a manual clock.
struct PublishEnv {
  runtime::EventSink* events = nullptr;  // "twitter-log" events; none: standard output
  std::vector<browser::BrowserCandidate> candidates;
  browser::Clock* clock = &browser::system_clock();
  browser::LogSink console = browser::stderr_log();  // the site steps' lines
  browser::BrowserOptions launch;
  browser::CdpOptions cdp;
};

PublishEnv command_publish_env(ipc::CommandEnv& env);

// Clears `TwitterCancelFlag`, then `AutomationCancelFlag`.
void reset_publish_flags();

void publish_log(const PublishEnv& env, const std::string& level, const std::string& message);

// A request's pictures: the ones that exist as files (resolve_image_path:
// as shown, absolute paths checked too), resolved to their names on disk, and
// for each missing one the note "图片文件不存在，已跳过: {path}" (logged first as
// the "WARN" line "⚠️ {warning}: {path}"); one whose name on disk is not
// UTF-8 is skipped with kImageNameNotText.
struct PublishImages {
  std::vector<std::string> images;
  std::vector<std::string> dropped;
};
PublishImages resolve_publish_images(const std::vector<std::string>& paths, const PublishEnv& env,
                                     const std::string& warning);

// The reply of a run that a stop (either cancel flag) or a closed DevTools
// connection ended, or nothing when neither happened. `clicked`: the publish
// click was (or may have been) sent, so the post may be out.
std::optional<SitePublishResult> interrupted_reply(const PublishSite& site, const PublishTexts& texts,
                                                   const browser::CdpClient& client, bool clicked);

// The configuration, then browser::open_automation_tab. Failures: "配置验证失败: {}",
// "启动浏览器失败: {}", "创建自动化标签页失败: {}" (not logged), "连接 CDP 失败: {}",
// "已取消" (a stop after the browser step, or one that broke the tab or connect step).
Result<std::shared_ptr<browser::CdpClient>> open_publish_client(const std::optional<browser::EdgeConfig>& edge_config,
                                                                const PublishEnv& env);

}  // namespace lumdra::publish
