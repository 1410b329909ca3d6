// qeb35-render: turns each page of a PDF into a background image with an invisible, selectable
// text layer over it, in the file layout that qeb35 assembles into a book.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "render/options.h"
#include "render/render.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  render::RenderOptions options;
  if (Error e = render::ParseOptions(args, &options)) {
    std::cerr << "qeb35-render: " << e.Message() << "\n" << render::UsageText();
    return 2;
  }
  try {
    if (Error e = render::RenderDocument(options, std::cout)) {
      std::cout.flush();
      std::cerr << "qeb35-render: " << e.Message() << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "qeb35-render: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
