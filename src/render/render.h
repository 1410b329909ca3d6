#pragma once

#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "common/error.h"
#include "render/options.h"
#include "render/text_layer.h"

#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace render {

/// Sets up `renderer` as the conversion draws pages: BGR, anti-aliased shapes and text, white
/// paper.
void SetUpRenderer(poppler::page_renderer* renderer);

/// The words of `page` in poppler's reading order, each with its box on the page as displayed
/// and the font of its first glyph.
std::vector<Word> PageWords(const poppler::page& page);

/// Converts the PDF named by `options` into the destination folder: for every page a
/// background image "bg<hex>.png" and a page fragment named by the page file pattern, then the
/// stylesheet and, only when everything succeeded, the main file. Pages are rendered by a small
/// pool of threads, each with a document of its own. Progress lines go to `progress`. On
/// failure the files already written stay and the error says what failed.
///
/// Workers are started by `start` (by default a plain std::jthread). When the system refuses a
/// thread after the first, the pages go to the workers that did start; when it refuses the
/// first, that is the error.
using ThreadStarter = std::function<std::jthread(std::function<void()> work)>;
Error RenderDocument(const RenderOptions& options, std::ostream& progress,
                     const ThreadStarter& start = {});

}  // namespace render
