/*
 * Writes each coordinate in fmt's default form and leaves a missing one empty; with neither
 * coordinate there is no fragment.
 */
#include "app/toc.h"

#include <fmt/format.h>

#include "pdf/page.h"

namespace app {

std::string placeFragment(const pdf::Place& at) {
  if (!at.Left && !at.Top) {
    return std::string();
  }
  auto text = [](std::optional<double> v) { return v ? fmt::format("{}", *v) : std::string(); };
  return "dest=" + text(at.Left) + "," + text(at.Top);
}

}  // namespace app
