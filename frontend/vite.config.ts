import { defineConfig } from 'vitest/config';

// The back end embeds exactly one page, one script and one style sheet in its asset table,
// and the window's content policy allows scripts only from the app's own origin. So the
// build must produce three files, no inline script, and no separate image or font files.
export default defineConfig({
  base: '/',
  publicDir: false,
  resolve: {
    // Licence texts of the libraries the back end compiles in, as their Debian packages install them.
    alias: { '@debian-doc': '/usr/share/doc' },
  },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 100_000_000,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/style-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
