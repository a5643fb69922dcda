// The cross-drive transfer as pages call it.
import { createAdapterFactory } from './adapters'
import { CrossDiskEngine, type EngineOptions } from './crossDiskEngine'
import { nativeLocalDisk } from './crossDiskLocal'
import type { MigrationItem, MigrationTotals, RunContext } from './crossDiskTypes'

export { CrossDiskEngine } from './crossDiskEngine'
export { formatSize } from './crossDiskPlan'
export type { MigrationItem, MigrationTotals, RunContext } from './crossDiskTypes'

/** Copies each item's source folder into its target through the drives' adapters. */
export function runDiskMigration(items: readonly MigrationItem[], context: RunContext, options: Partial<EngineOptions> = {}): Promise<MigrationTotals> {
  const engine = new CrossDiskEngine({ adapterFor: createAdapterFactory(), disk: nativeLocalDisk(), ...options })
  return engine.runDiskMigration(items, context)
}
