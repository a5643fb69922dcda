// A plugin that, for now, is only its name: the shell registers it and
// looks its settings up by that name. Each plugin's own behaviour replaces
// this in its module.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace lumdra::shell::plugins
