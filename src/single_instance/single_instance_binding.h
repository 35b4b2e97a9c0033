// The single-instance facility as the shell registers it: decides during the build whether this
// launch hands over to a running instance or becomes the instance.
#pragma once

#include <functional>
#include <memory>

#include "shell/shell.h"
#include "single_instance/single_instance.h"

namespace parvell::single_instance {

// What a running instance does with a launch handed over to it, on the listener's thread, once
// a window exists (earlier launches are dropped: the first show brings the window up anyway).
using HandedOverLaunch = std::function<void(HandOver launch)>;

std::unique_ptr<shell::Facility> make_single_instance_facility(int argc, char** argv,
                                                               HandedOverLaunch on_launch);

}  // namespace parvell::single_instance
