/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { woff2OnlyFonts } from './src/styles/woff2Only.ts'
import { usedGlyphsOnly } from './src/styles/usedGlyphs.ts'

export default defineConfig({
  plugins: [
    vue(),
    woff2OnlyFonts(),
    usedGlyphsOnly({ dirs: [fileURLToPath(new URL('./src', import.meta.url))], files: [fileURLToPath(new URL('./index.html', import.meta.url))] }),
  ],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The store needs no maps; they would only grow the executable.
    sourcemap: false,
    // The framework and the page-side shell interface load as their own
    // modules, which the entry page preloads beside the main script.
    rolldownOptions: {
      output: {
        // Non-ASCII text is written as escapes: a script that is ASCII
        // throughout is held by the engine at one byte per character, one
        // with a single Chinese letter at two.
        charset: 'ascii',
        codeSplitting: {
          groups: [
            { name: 'framework', test: /[\\/]node_modules[\\/](@vue|vue|vue-router|pinia)[\\/]/ },
            { name: 'shell', test: /[\\/]src[\\/]bridge[\\/][^\\/]+\.ts$/ },
          ],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // The page's origin is a name that never resolves, and the window loads
    // no scripts, styles, frames or pop-ups of its own.
    environmentOptions: {
      happyDOM: {
        url: 'http://ui.invalid/',
        settings: {
          disableJavaScriptFileLoading: true,
          disableCSSFileLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
          navigation: { disableChildFrameNavigation: true, disableChildPageNavigation: true },
        },
      },
    },
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testSetup.ts'],
    // A hang guard, not a speed goal: a loaded two-core CI machine takes several
    // seconds for a first dynamic import (the workbook reader, the page modules).
    testTimeout: 20_000,
  },
})
