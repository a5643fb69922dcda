/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { woff2OnlyFonts } from './src/styles/woff2Only.ts'

export default defineConfig({
  plugins: [vue(), woff2OnlyFonts()],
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
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testSetup.ts'],
    // A hang guard, not a speed goal: a loaded two-core CI machine takes several
    // seconds for a first dynamic import (the workbook reader, the page modules).
    testTimeout: 20_000,
  },
})
