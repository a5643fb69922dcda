// What the link pages use of post-processing of newly saved content with
// its summary: installed by the module that builds it; until then the pages
// skip the tidy step.
import type { DiskType } from '../config/driveIds'

export interface PostProcessingStats {
  renamedCount: number
  cleanedCount: number
  adInsertedCount: number
}

export interface PostProcessingOptions {
  addLog(message: string, level?: string, context?: Record<string, unknown>): void
  enableRename: boolean
  enableCleanAds: boolean
  enableAdInsertion: boolean
  adInsertionMode: 'random' | 'targeted'
  checkPausePoint(): Promise<void>
  /** The account slot the calling run started on; the drive's active slot when absent. */
  slotId?: number
}

export interface PostProcessingPort {
  runPostProcessingWithStats(paths: string[], diskType: DiskType, options: PostProcessingOptions): Promise<PostProcessingStats>
  buildPostProcessingSummary(stats: PostProcessingStats, options: Pick<PostProcessingOptions, 'enableRename' | 'enableCleanAds' | 'enableAdInsertion'>): string
}

let postProcessing: PostProcessingPort | null = null

export function postProcessingPort(): PostProcessingPort | null {
  return postProcessing
}

export function installPostProcessing(port: PostProcessingPort | null): void {
  postProcessing = port
}

