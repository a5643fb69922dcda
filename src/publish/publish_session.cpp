/*
 * Prepares the ground for a publishing run: it builds the run's surroundings from a command, opens
 * the browser tab whose client the site steps drive, and sorts the requested pictures into usable
 * and dropped ones. The two cancel flags link the ends of a run. They have to be cleared before
 * the tab is opened, or a stop left from an earlier run would count against this one, and
 * interrupted_reply reads them again to tell a stop from an ordinary failure.
 */
#include "publish/publish_session.hpp"

#include "base/utf8.hpp"
#include "browser/automation_control.hpp"
#include "browser/automation_tab.hpp"
#include "ipc/command_env.hpp"
#include "publish/publish_frame.hpp"
#include "publish/twitter/twitter_cancel.hpp"

namespace lumdra::publish {

// Clock, console, launch and CDP options keep PublishEnv's defaults. The sink is borrowed, so the
// command's mediator must outlive the result.
PublishEnv command_publish_env(ipc::CommandEnv& env) {
  PublishEnv out;
  out.events = &env.mediator;
  out.candidates = env.mediator.browser_candidates();
  return out;
}

void reset_publish_flags() {
  reset_twitter_cancel();
  browser::reset_automation_cancel();
}

void publish_log(const PublishEnv& env, const std::string& level, const std::string& message) {
  browser::emit_automation_log(env.events, level, message);
}

PublishImages resolve_publish_images(const std::vector<std::string>& paths, const PublishEnv& env,
                                     const std::string& warning) {
  PublishImages out;
  for (const auto& path : paths) {
    auto resolved = resolve_image_path(path);
    if (resolved && !utf8::is_valid(*resolved)) {
      // The browser takes file names as UTF-8 text only.
      publish_log(env, "WARN", "⚠️ " + std::string(kImageNameNotText) + ": " + path);
      // The note quotes the path as requested, since the resolved name is not valid text.
      out.dropped.push_back(std::string(kImageNameNotText) + "，已跳过: " + path);
    } else if (resolved) {
      out.images.push_back(*resolved);
    } else {
      publish_log(env, "WARN", "⚠️ " + warning + ": " + path);
      out.dropped.push_back("图片文件不存在，已跳过: " + path);
    }
  }
  return out;
}

namespace {

Error logged_failure(const PublishEnv& env, std::string text) {
  publish_log(env, "ERROR", text);
  return fail(std::move(text));
}

}  // namespace

std::optional<SitePublishResult> interrupted_reply(const PublishSite& site, const PublishTexts& texts,
                                                   const browser::CdpClient& client, bool clicked) {
  PublishReport report;
  report.clicked = clicked;
  report.cancelled = browser::automation_cancelled() || twitter_cancelled();
  // A stop wins over a closed connection, so at most one of the two is set.
  report.browser_closed = !report.cancelled && client.closed();
  if (!report.cancelled && !report.browser_closed) return std::nullopt;
  return publish_result(site, report, texts);
}

Result<std::shared_ptr<browser::CdpClient>> open_publish_client(const std::optional<browser::EdgeConfig>& edge_config,
                                                                const PublishEnv& env) {
  const browser::EdgeConfig config = browser::browser_config_or_default(edge_config, env.candidates);
  if (auto valid = browser::validate_browser_config(config); !valid) {
    return logged_failure(env, "配置验证失败: " + valid.error());
  }
  auto opened = browser::open_automation_tab(config, env.launch, env.cdp);
  if (opened) return opened.value().client;
  const auto& failure = opened.failure();
  // The tab step only rejects; the other failures are logged too.
  if (failure.step == browser::AutomationTabFailure::Step::tab) return fail(failure.text);
  return logged_failure(env, failure.text);
}

}  // namespace lumdra::publish
