// A page's drawing played on a canvas: the page as qeb35-render's list of paths, styles and
// images (images/bg<n>-draw.js sets Qeb.drawing, compressed), for a page whose SVG would be faithful but
// too slow for the browser, with tens of thousands of tiny glyphs. Each path is made once and
// filled wherever it is used, as a PDF viewer fills a font's glyphs; the list's operations are
// described where it is made (src/render/drawing.h).

/** The drawing from its script's text: zlib's bytes in base64, inflated by the browser (a
 *  browser without DecompressionStream keeps the sharper raster). */
export function inflate(packed) {
  if (typeof packed !== 'string' || typeof DecompressionStream === 'undefined') {
    return Promise.reject(new Error('qeb35 viewer: no drawing to inflate'));
  }
  const text = atob(packed);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Response(stream).text().then(JSON.parse);
}

/** The drawing made ready to play: its paths parsed, its images decoded (masked ones made). */
export function prepare(data) {
  const paths = data.p.map((d) => new Path2D(d));
  const images = data.i.map(function ([src]) {
    const img = new Image();
    img.src = src;
    return img;
  });
  return Promise.all(images.map((img) => (img.decode ? img.decode() : Promise.resolve()))).then(
    () => ({ data, paths, images, masked: new Map() }),
  );
}

/** Image `i` shown through the luminance of image `m`, as an SVG mask does, made once. */
function maskedImage(drawing, i, m) {
  const key = i + ',' + m;
  let out = drawing.masked.get(key);
  if (out) return out;
  const img = drawing.images[i];
  const mask = drawing.images[m];
  out = document.createElement('canvas');
  out.width = img.naturalWidth;
  out.height = img.naturalHeight;
  const ctx = out.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(mask, 0, 0, out.width, out.height);
  const px = ctx.getImageData(0, 0, out.width, out.height);
  const d = px.data;
  for (let k = 0; k < d.length; k += 4) {
    const luminance = 0.2125 * d[k] + 0.7154 * d[k + 1] + 0.0721 * d[k + 2];
    d[k + 3] = (luminance * d[k + 3]) / 255;
  }
  ctx.putImageData(px, 0, 0);
  ctx.globalCompositeOperation = 'source-in';
  ctx.drawImage(img, 0, 0, out.width, out.height);
  drawing.masked.set(key, out);
  return out;
}

/**
 * Plays `drawing` on `ctx`: units of the drawing go to the canvas by `scale` and then by
 * (-left, -top) in canvas pixels, and the canvas is first painted white as paper. A line of
 * glyphs wholly above or below the canvas, and a glyph wholly beside it, is passed over.
 */
export function play(ctx, drawing, scale, left, top) {
  const o = drawing.data.o;
  const styles = drawing.data.s;
  const paths = drawing.paths;
  const width = ctx.canvas.width;
  const height = ctx.canvas.height;
  let style = null;
  let m = [1, 0, 0, 1, 0, 0]; // from units to the canvas, the drawing's matrix after the scale
  const place = function (a, b, c, d, e, f) {
    m = [a * scale, b * scale, c * scale, d * scale, e * scale - left, f * scale - top];
    ctx.setTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
  };
  const paint = function (path) {
    if (style[0]) ctx.fill(path, style[6] ? 'evenodd' : 'nonzero');
    if (style[1]) ctx.stroke(path);
  };
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, ctx.canvas.width, height);
  ctx.save();
  place(1, 0, 0, 1, 0, 0);
  let i = 0;
  while (i < o.length) {
    switch (o[i++]) {
      case 0:
        style = styles[o[i++]];
        if (style[0]) ctx.fillStyle = style[0];
        if (style[1]) ctx.strokeStyle = style[1];
        ctx.lineWidth = style[2];
        ctx.lineCap = style[3];
        ctx.lineJoin = style[4];
        ctx.miterLimit = style[5];
        ctx.setLineDash(style[7] || []);
        ctx.lineDashOffset = style[8];
        break;
      case 1:
        place(o[i], o[i + 1], o[i + 2], o[i + 3], o[i + 4], o[i + 5]);
        i += 6;
        break;
      case 2:
        paint(paths[o[i++]]);
        break;
      case 3: {
        const y = o[i++];
        const n = o[i++];
        const end = i + 2 * n;
        // A glyph reaches at most 100 pt from its place (a display capital, a big root sign).
        const reach = 1000 * Math.max(Math.abs(m[0]), Math.abs(m[3]));
        const baseline = m[1] === 0 && m[3] > 0 ? m[3] * y + m[5] : NaN;
        if (baseline + reach < 0 || baseline - reach > height) {
          i = end;
          break;
        }
        const [a, b, c, d, e, f] = m;
        // Upright, a glyph wholly left or right of the canvas is passed over too.
        const across = b === 0 && c === 0 && a > 0;
        for (; i < end; i += 2) {
          const x = o[i + 1];
          const left = a * x + c * y + e;
          if (across && (left + reach < 0 || left - reach > width)) continue;
          ctx.setTransform(a, b, c, d, left, b * x + d * y + f);
          paint(paths[o[i]]);
        }
        ctx.setTransform(a, b, c, d, e, f);
        break;
      }
      case 4:
        ctx.save();
        ctx.clip(paths[o[i]], o[i + 1] ? 'evenodd' : 'nonzero');
        i += 2;
        break;
      case 5:
        ctx.restore();
        break;
      case 6: {
        const [, w, h] = drawing.data.i[o[i]];
        ctx.imageSmoothingEnabled = o[i + 1] !== 0;
        ctx.drawImage(drawing.images[o[i]], 0, 0, w, h);
        ctx.imageSmoothingEnabled = true;
        i += 2;
        break;
      }
      case 7: {
        const [, w, h] = drawing.data.i[o[i]];
        ctx.drawImage(maskedImage(drawing, o[i], o[i + 1]), 0, 0, w, h);
        i += 2;
        break;
      }
      default:
        throw new Error('qeb35 viewer: the page drawing has an unknown operation');
    }
  }
  ctx.restore();
}
