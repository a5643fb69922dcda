#include "promotion/capture/capture_env.hpp"

#include <string>

#include "ipc/command_env.hpp"
#include "ipc/mediator.hpp"
#include "promotion/console.hpp"

namespace lumdra::promotion::capture {

CaptureEnv command_capture_env(ipc::CommandEnv& env) {
  CaptureEnv out;
  out.candidates = env.mediator.browser_candidates();
  out.console = [](const std::string& text) { tagged_line(text); };
  return out;
}

}  // namespace lumdra::promotion::capture
