#pragma once

// Where a page paints through a soft mask. cairo's SVG of such paint is wrong, so the caller
// covers these places with a raster of the page: they are bounds, never smaller than the paint.

#include <vector>

#include "pdf/reader.h"
#include "render/svg_images.h"

namespace render {

/// The parts of page `number` (from 1) painted through a soft mask, as boxes in the page's
/// default user space (points, y up, not rotated), within its media box and crop box. Fills,
/// strokes and images give their extent within the clip; text and shadings give the clip; a form
/// not followed (drawn inside itself, or nested too deep) gives its box whether masked or not.
/// Annotations' normal appearances count, placed at their /Rect. Boxes are never empty and
/// may overlap. Returns false, with `areas` empty, when they cannot be bounded (the page or
/// some of its content cannot be read, it runs over a few million operators, or a masked
/// paint's extent is unknown on a page without a media box): the caller treats the page as unsafe.
bool SoftMaskedAreas(pdf::Reader* reader, int number, std::vector<PointBox>* areas);

}  // namespace render
