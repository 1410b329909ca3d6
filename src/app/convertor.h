#pragma once

// The converter command lines.

#include <string>
#include <vector>

#include "app/app.h"

namespace app {

/// The 32 arguments of the main container run for the PDF in `pdf_dir` named `pdf_name`.
std::vector<std::string> convertArgs(const App& a, const std::string& pdf_dir,
                                     const std::string& pdf_name);
/// The 32 arguments of the cover run writing into the folder `work_name` beside the PDF.
std::vector<std::string> coverArgs(const App& a, const std::string& pdf_dir,
                                   const std::string& pdf_name, const std::string& work_name);
/// The converter's name for the PDF: its base name, with "./" in front of a name that would
/// otherwise read as an option.
std::string converterPdfName(const std::string& path_pdf);

/// Reads QEB_CONVERTER: unset, empty or "docker" picks the container, "builtin" our own program.
Error converterFromEnvironment(Converter* out);
/// The qeb35-render beside the running program, else the bare name (looked up on PATH).
std::string findBuiltinConverter();

}  // namespace app
