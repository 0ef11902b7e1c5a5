import { defineConfig } from 'vitest/config';

// The built files are embedded into the program by the CMake build (see cmake/frontend.cmake);
// nothing here may depend on a server: the page is served from inside the program.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every file of dist is embedded; keep small assets as files rather than data: addresses
    // only where the content policy allows them (img-src and font-src take data:).
    assetsInlineLimit: 4096,
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
