// The post-processing service as the link workflows run it.
import type { PostProcessingAddLog, PostProcessingSources } from './folderPostProcessing'
import { PostProcessingService } from './postProcessingService'
import { defaultPostProcessingSources } from './sources'

/** A service reporting through `addLog`, reading the batch pages' rules, keywords and files. */
export function createPostProcessingService(
  addLog: PostProcessingAddLog,
  sources: PostProcessingSources = defaultPostProcessingSources(),
): PostProcessingService {
  return new PostProcessingService(addLog, sources)
}
