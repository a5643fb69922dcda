// Post-processing of newly saved content, and its installation into the
// link workflows (the runner behind their one entry, runWithStats.ts, and
// the transfer pages' port to it).
import { buildPostProcessingSummary, registerPostProcessing, runPostProcessingWithStats } from './runWithStats'
import { installPostProcessing } from '../transfer/workflowPorts'
import type { PostProcessingAddLog, PostProcessingSources } from './folderPostProcessing'
import { PostProcessingService } from './postProcessingService'
import { defaultPostProcessingSources } from './sources'

export { PostProcessingService } from './postProcessingService'
export { SCAN_RETRY_DELAYS_MS, CANCELLED } from './folderPostProcessing'
export type { FolderCounts, NewFileCounts, PostProcessingAddLog, PostProcessingRun, PostProcessingSources, PostRule } from './folderPostProcessing'
export { extractActualPathsFromTasks, isInsideBase, newFileFullPath } from './newFilePaths'
export { defaultPostProcessingSources } from './sources'

/** A service reporting through `addLog`, reading the batch pages' rules, keywords and files. */
export function createPostProcessingService(
  addLog: PostProcessingAddLog,
  sources: PostProcessingSources = defaultPostProcessingSources(),
): PostProcessingService {
  return new PostProcessingService(addLog, sources)
}

/** Makes the service the post-processing the link workflows run. */
export function installPostProcessingService(): void {
  registerPostProcessing((addLog) => createPostProcessingService(addLog))
  installPostProcessing({ runPostProcessingWithStats, buildPostProcessingSummary })
}
