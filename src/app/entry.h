#pragma once

// What the programs' entries share (common/entry.h), under the names the application uses.

#include "common/entry.h"

namespace app {

using entry::guardedMain;
using entry::isVersionSwitch;
using entry::reportError;

}  // namespace app
