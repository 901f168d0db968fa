// The settings an executable is built with: one file per executable
// (settings_release.cpp, settings_dev.cpp).
#pragma once

#include "base/settings.h"

namespace qmm {

Settings build_settings();

}  // namespace qmm
