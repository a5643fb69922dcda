/*
 * Turns the page's dialog calls into requests to the host's Dialogs and answers them from
 * callbacks. handle reads the arguments leniently, moves the responder into shared ownership and
 * passes it to the callback, which settles the call with the user's choice. For open and save the
 * callback also admits the picked paths to the page's file commands before it answers.
 */
#include "shell/plugins/dialog.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/marked_text.hpp"
#include "platform/shown_path.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugins/picked_paths.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace lumdra::shell::plugins {

namespace {

// A missing or mistyped value reads as an empty string, so it does not reject the call. The
// contains test must come before args[key], because reading an absent key of a const Json is
// undefined.
std::string text_of(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool flag_of(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// A malformed filter is kept with an empty name or no extensions, and only extensions that are not
// strings are dropped: {"name":"Images","extensions":["png",7]} gives "Images" with "png" alone.
std::vector<Dialogs::Filter> filters_of(const Json& args) {
  std::vector<Dialogs::Filter> out;
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return out;
  for (const auto& f : args["filters"]) {
    Dialogs::Filter filter{text_of(f, "name"), {}};
    if (f.is_object() && f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override { return std::string(dialog_page_script()); }

  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    // Other names must be turned away before the responder is moved below, since the caller
    // rejects through it when this returns false.
    if (command != "message" && command != "ask" && command != "confirm" && command != "open" && command != "save") {
      return false;
    }
    const Json args = call_args(call);
    // Keeps the responder alive for a callback that runs after handle has returned. From here on
    // call.responder is moved from, so each answer must go through this one.
    auto responder = std::make_shared<ipc::Responder>(std::move(call.responder));
    Dialogs* dialogs = host_ ? host_->dialogs() : nullptr;
    if (!dialogs) {
      responder->reject_text("dialogs are not available");
      return true;
    }

    if (command == "message") {
      dialogs->message({text_of(args, "title"), text_of(args, "message"), text_of(args, "kind")},
                       [responder] { responder->resolve("null"); });
    } else if (command == "ask" || command == "confirm") {
      dialogs->ask({text_of(args, "title"), text_of(args, "message"), text_of(args, "kind"),
                    text_of(args, "okLabel"), text_of(args, "cancelLabel")},
                   [responder](bool yes) { responder->resolve(yes ? "true" : "false"); });
    } else {
      Dialogs::Pick pick;
      const bool directory = flag_of(args, "directory");
      // save is tested first, so a directory flag sent with it does not change the mode.
      pick.mode = command == "save" ? Dialogs::Pick::Mode::save
                  : directory       ? Dialogs::Pick::Mode::open_directory
                                    : Dialogs::Pick::Mode::open_file;
      pick.multiple = command == "open" && flag_of(args, "multiple");
      pick.title = text_of(args, "title");
      pick.default_path = text_of(args, "defaultPath");
      // Text that names no file this way is kept as the page sent it.
      if (auto target = platform::shown_path_target(pick.default_path)) pick.default_path = *std::move(target);
      pick.filters = filters_of(args);
      // Read out now because pick is moved away in the next call.
      const bool multiple = pick.multiple;
      // The order inside matters: the paths are admitted as picked, before the loop rewrites them
      // into the form shown to the page.
      dialogs->pick(std::move(pick), [host = host_, responder, directory, multiple](std::vector<std::string> paths) {
        // What the user picked becomes reachable for the page's file commands.
        admit_picked_paths(*host, paths, directory);
        // An empty list is answered with null, which also keeps paths.front() below from reading
        // an empty vector.
        if (paths.empty()) return responder->resolve("null");
        // Shown as a listing shows names: a name that is not UTF-8 stays itself.
        for (std::string& path : paths) path = utf8::to_marked(path);
        // With multiple set, even a single pick is an array: ["/a/b.txt"] and not "/a/b.txt".
        if (multiple) return responder->resolve(Json(paths).dump());
        responder->resolve(Json(paths.front()).dump());
      });
    }
    return true;
  }

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace

PluginPtr dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace lumdra::shell::plugins
