/*
 * Fills the two bundles of callbacks the share-page captures run with, so that drive code can log
 * and do picture work through function values. The lambdas capture nothing, so the bundles may
 * outlive the call that made them.
 */
#include "promotion/capture/capture_env.hpp"

#include <string>

#include "ipc/command_env.hpp"
#include "ipc/mediator.hpp"
#include "base/log_line.hpp"
#include "promotion/stitching.hpp"
#include "promotion/watermark.hpp"

namespace lumdra::promotion::capture {

CaptureEnv command_capture_env(ipc::CommandEnv& env) {
  CaptureEnv out;
  out.candidates = env.mediator.browser_candidates();
  out.console = [](const std::string& text) { log_line("Host", text); };
  return out;
}

drives::CapturePictures capture_pictures() {
  drives::CapturePictures out;
  out.stack = [](const std::vector<std::string>& shots) { return stitch_scroll_captures(shots); };
  // Every join other than cut is stitched as cover panes. The width and height count for those
  // alone; a cut join ignores them.
  out.join = [](drives::PaneJoin join, std::string_view list, std::string_view folder, int width, int height) {
    return join == drives::PaneJoin::cut ? stitch_cut_panes(list, folder)
                                         : stitch_cover_panes(list, folder, width, height);
  };
  out.crop_top = [](std::string_view png, int rows) { return crop_capture(png, rows); };
  out.watermark = [](std::string_view png, std::string_view text, bool two_pages) {
    return two_pages ? watermark_capture_split(png, text) : watermark_capture_single(png, text);
  };
  return out;
}

}  // namespace lumdra::promotion::capture
