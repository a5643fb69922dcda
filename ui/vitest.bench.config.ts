import { defineConfig } from 'vitest/config'

// Benchmarks in a real browser (scripts/bench ui): never part of the tests.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
})
