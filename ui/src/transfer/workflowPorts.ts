// What the link pages use of post-processing of newly saved content with
// its summary: installed by the module that builds it; until then the pages
// skip the tidy step. The port hands on the workflows' one entry.
import type { buildPostProcessingSummary, runPostProcessingWithStats } from '../exchange/workflow'

export type { PostProcessingOptions, PostProcessingStats } from '../exchange/workflow'

export interface PostProcessingPort {
  runPostProcessingWithStats: typeof runPostProcessingWithStats
  buildPostProcessingSummary: typeof buildPostProcessingSummary
}

let postProcessing: PostProcessingPort | null = null

export function postProcessingPort(): PostProcessingPort | null {
  return postProcessing
}

export function installPostProcessing(port: PostProcessingPort | null): void {
  postProcessing = port
}
