// Post-processing of newly saved content, and its installation into the
// link workflows (the runner behind their one entry, runWithStats.ts, and
// the transfer pages' port to it).
export { PostProcessingService } from './postProcessingService'
export { SCAN_RETRY_DELAYS_MS, CANCELLED } from './folderPostProcessing'
export type { FolderCounts, NewFileCounts, PostProcessingAddLog, PostProcessingRun, PostProcessingSources, PostRule } from './folderPostProcessing'
export { extractActualPathsFromTasks, isInsideBase, newFileFullPath } from './newFilePaths'
export { defaultPostProcessingSources } from './sources'

export { createPostProcessingService } from './service'
export { installPostProcessingService } from './install'
