#pragma once

// The converter command lines.

#include <string>
#include <vector>

#include "app/app.h"

namespace app {

/// One run of the page converter: the folders the container mounts, the converter's options,
/// the PDF and the main file. It renders itself as docker's arguments or, for our own
/// converter on the host, with the host's paths in place of the container's.
struct ConverterCommand {
  struct Mount {
    std::string host;
    std::string container;
  };
  /// The first is the converter's working folder: the PDF's folder at "/pdf".
  std::vector<Mount> mounts;
  std::vector<std::string> options;  ///< the converter's options and their values, in order
  std::string input;                 ///< the PDF, relative to the working folder
  std::string output;                ///< the name of the main file

  /// docker's arguments: run, the mounts, the image, the converter, its options, input, output.
  std::vector<std::string> ContainerArgs() const;
  /// `program`, the options, input and output, every container path made the host's.
  std::vector<std::string> HostArgs(const std::string& program) const;
};

/// The main run for the PDF in `pdf_dir` named `pdf_name` (32 arguments in the container).
ConverterCommand convertCommand(const App& a, const std::string& pdf_dir,
                                const std::string& pdf_name);
/// The cover run, writing into the folder `work_name` beside the PDF.
ConverterCommand coverCommand(const App& a, const std::string& pdf_dir, const std::string& pdf_name,
                              const std::string& work_name);
/// The converter's name for the PDF: its base name, with "./" in front of a name that would
/// otherwise read as an option.
std::string converterPdfName(const std::string& path_pdf);

/// Reads QEB_CONVERTER: unset, empty or "docker" picks the container, "builtin" our own program.
Error converterFromEnvironment(Converter* out);
/// The qeb35-render beside the running program, else the bare name (looked up on PATH).
std::string findBuiltinConverter();

}  // namespace app
