// Native dialogs on GTK: message and question boxes, file and folder choosers.
#pragma once

#include <functional>

#include "shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace lumdra::shell::gtk {

class GtkDialogs : public Dialogs {
 public:
  // `parent` names the window the dialogs belong to (may return null).
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void message(Message request, std::function<void()> done) override;
  void ask(Question request, std::function<void(bool yes)> done) override;
  void pick(Pick request, std::function<void(std::vector<std::string> paths)> done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace lumdra::shell::gtk
