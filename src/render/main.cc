// qeb35-render: turns each page of a PDF into a background image with an invisible, selectable
// text layer over it, in the file layout that qeb35 assembles into a book.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "common/heap.h"
#include "render/options.h"
#include "render/page_watch.h"
#include "render/render.h"

#include <poppler-global.h>

namespace {

// The library's own diagnostics (damaged objects, missing fonts) are shown with --debug 1 only;
// failures that matter come back as errors and are reported once, below.
void popplerMessage(const std::string& message, void* closure) {
  if (closure != nullptr) {
    std::fprintf(stderr, "qeb35-render: poppler: %s\n", message.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  heap::KeepLargeBlocks();  // every page allocates rasters of several megabytes
  std::vector<std::string> args(argv + 1, argv + argc);
  render::RenderOptions options;
  if (Error e = render::ParseOptions(args, &options)) {
    std::cerr << "qeb35-render: " << e.Message() << "\n" << render::UsageText();
    return 2;
  }
  static int debug_on = 1;
  poppler::set_debug_error_function(popplerMessage, options.Debug ? &debug_on : nullptr);
  int status = 0;
  try {
    if (Error e = render::RenderDocument(options, std::cout)) {
      std::cout.flush();
      std::cerr << "qeb35-render: " << e.Message() << "\n";
      status = 1;
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "qeb35-render: out of memory\n";
    status = 1;
  } catch (const std::exception& e) {
    std::cerr << "qeb35-render: " << e.what() << "\n";
    status = 1;
  }
  if (render::ThreadsGivenUp() > 0) {
    // A worker given up may still be inside poppler: the library's globals must not be torn
    // down under it, so the program ends here.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}
