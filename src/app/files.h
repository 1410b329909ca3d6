#pragma once

// The general file and path helpers (common/files.h) under the names the application uses.

#include <string>

#include "common/controls.h"
#include "common/files.h"

namespace app {

using files::absPath;
using files::baseName;
using files::cleanPath;
using files::createIfNotExist;
using files::dirName;
using files::fileNameWithoutExtension;
using files::joinPath;
using files::listDir;
using files::openedPath;
using files::readFile;
using files::round;
using files::sortName;
using files::toFixed;
using files::writeFile;

/// The system's text for errno `err` ("No such file or directory").
inline std::string errnoText(int err) {
  return controls::ErrnoText(err);
}

}  // namespace app
