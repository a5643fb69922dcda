// What the link pages use of post-processing of newly saved content with
// its summary: installed by the module that builds it; until then the pages
// skip the tidy step. The port hands on the workflows' one entry
// (postprocessing/runWithStats.ts), whose shapes are kept here, below it.
import type { RunProgress } from '../tasks/runReports'

export type PostProcessingLevel = 'info' | 'success' | 'warning' | 'error'

/** The log callback post-processing reports through: (message, level, context flags). */
export type PostProcessingLog = (message: string, level?: string, context?: Record<string, unknown>) => void

export interface PostProcessingRunner {
  executePostProcessing(run: {
    paths: string[]
    diskType: string
    enableRename: boolean
    enableCleanAds: boolean
    enableAdInsertion: boolean
    adInsertionMode?: string
    checkPausePoint: () => Promise<void> | void
    onStatus?: (text: string) => void
    slotId?: number
    /** Echoed in every progress report of this run. */
    runId: string
    onProgress?: (progress: RunProgress<PostProcessingStats>) => void
  }): Promise<PostProcessingStats | void>
}

export type PostProcessingFactory = (addLog: PostProcessingLog) => PostProcessingRunner

export interface PostProcessingOptions {
  addLog?: (message: string, level: PostProcessingLevel) => void
  enableRename?: boolean
  enableCleanAds?: boolean
  enableAdInsertion?: boolean
  adInsertionMode?: string
  checkPausePoint?: () => Promise<void> | void
  /** The account slot the calling run started on; the drive's active slot when absent. */
  slotId?: number
  /** Overrides the registered post-processing. */
  postProcessing?: PostProcessingFactory
}

export interface PostProcessingStats {
  renamedCount: number
  cleanedCount: number
  adInsertedCount: number
}

export interface PostProcessingPort {
  /** The one entry: runs post-processing over `paths` and answers its counts; never throws. */
  runPostProcessingWithStats(paths: string[], diskType: string, options?: PostProcessingOptions): Promise<PostProcessingStats>
  /** The one-line summary of what a run did. */
  buildPostProcessingSummary(
    stats: Partial<PostProcessingStats>,
    options: Pick<PostProcessingOptions, 'enableRename' | 'enableCleanAds' | 'enableAdInsertion'>,
  ): string
}

let postProcessing: PostProcessingPort | null = null

export function postProcessingPort(): PostProcessingPort | null {
  return postProcessing
}

export function installPostProcessing(port: PostProcessingPort | null): void {
  postProcessing = port
}
