import { defineConfig } from 'vitest/config'

// Browser tests against the built core: `npm run e2e` after the native build.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
})
