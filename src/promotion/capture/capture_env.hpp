// The share-page captures' environment as the promotion commands fill it:
// the drive-neutral page driver of browser/page_driver.hpp, its progress
// lines tagged as the promotion code prints them, and the picture work the
// captures leave to promotion.
#pragma once

#include "browser/page_driver.hpp"
#include "drives/common/share_capture.hpp"

namespace lumdra::ipc {
struct CommandEnv;
}

namespace lumdra::promotion::capture {

using browser::CaptureEnv;

// The mediator's browser candidates; lines go out tagged "[Host]" (base/log_line.hpp).
CaptureEnv command_capture_env(ipc::CommandEnv& env);

// The stitching and watermark bodies of promotion/stitching.hpp and
// promotion/watermark.hpp, as the share-page captures call them.
drives::CapturePictures capture_pictures();

}  // namespace lumdra::promotion::capture
