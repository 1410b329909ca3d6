// The flags every headless Chromium of the browser tests and benchmarks runs with: no GPU, no
// sandbox (CI runs as root), nothing fetched or synced in the background.
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];
