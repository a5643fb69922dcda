// Post-processing of newly saved content, and its installation into the
// link workflows (the exchange module's runner and the transfer pages' port).
import { buildPostProcessingSummary, registerPostProcessing } from '../exchange/workflow'
import { installPostProcessing, type PostProcessingOptions, type PostProcessingStats } from '../transfer/workflowPorts'
import { PostProcessingService, type PostProcessingAddLog, type PostProcessingSources } from './postProcessingService'
import { defaultPostProcessingSources } from './sources'

export { PostProcessingService, SCAN_RETRY_DELAYS_MS, CANCELLED } from './postProcessingService'
export type { FolderCounts, NewFileCounts, PostProcessingAddLog, PostProcessingRun, PostProcessingSources, PostRule } from './postProcessingService'
export { extractActualPathsFromTasks, isInsideBase, newFileFullPath } from './newFilePaths'
export { defaultPostProcessingSources } from './sources'

/** A service reporting through `addLog`, reading the batch pages' rules, keywords and files. */
export function createPostProcessingService(
  addLog: PostProcessingAddLog,
  sources: PostProcessingSources = defaultPostProcessingSources(),
): PostProcessingService {
  return new PostProcessingService(addLog, sources)
}

const FORWARDED_LEVELS: readonly string[] = ['success', 'warning', 'error']

/**
 * Post-processing of saved folders with the counts the service returns. Its
 * lines reach the caller's log at their level (others as "info"); it never
 * throws.
 */
export async function runPostProcessing(paths: string[], diskType: string, options: PostProcessingOptions): Promise<PostProcessingStats> {
  const addLog: PostProcessingAddLog = (message, level) => {
    const text = String(message ?? '')
    options.addLog(text, FORWARDED_LEVELS.includes(String(level)) ? level : 'info')
  }
  try {
    const counts = await createPostProcessingService(addLog).executePostProcessing({
      paths,
      diskType,
      enableRename: options.enableRename === true,
      enableCleanAds: options.enableCleanAds === true,
      enableAdInsertion: options.enableAdInsertion === true,
      adInsertionMode: options.adInsertionMode,
      checkPausePoint: options.checkPausePoint ?? (() => {}),
      slotId: options.slotId,
    })
    return { renamedCount: counts.renamedCount, cleanedCount: counts.cleanedCount, adInsertedCount: counts.adInsertedCount }
  } catch (error) {
    console.error('[workflow] 后处理失败:', error)
    return { renamedCount: 0, cleanedCount: 0, adInsertedCount: 0 }
  }
}

/** Makes the service the post-processing the link workflows run. */
export function installPostProcessingService(): void {
  registerPostProcessing((addLog) => createPostProcessingService(addLog))
  installPostProcessing({
    runPostProcessingWithStats: runPostProcessing,
    buildPostProcessingSummary: (stats, options) => buildPostProcessingSummary(stats, options),
  })
}
