// The user-interface tree of the foreground application, for the automation channel.
#pragma once

#include <string>
#include <string_view>

#include "msg/records.h"
#include "platform/ui_tree_texts.h"  // the errors operation 20 gives, on every system

namespace pellux::host::platform {

struct UiTree {
  std::string app;     // the foreground window's name; empty when it can't be read
  proto::UiNode tree;  // bounded: at most 1200 nodes, 14 levels below the root, 4 s of walk
  bool operator==(const UiTree&) const = default;
};

}  // namespace pellux::host::platform
