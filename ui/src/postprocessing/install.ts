// Installs post-processing into the link workflows at boot. The service
// itself (rules, keywords, the drives' processors) is fetched with the first
// run, so the first screen loads none of it.
import { buildPostProcessingSummary, registerPostProcessing, runPostProcessingWithStats } from './runWithStats'
import { installPostProcessing, type PostProcessingRunner } from '../transfer/workflowPorts'
import { loadDriveImplementations } from '../drives/registry'

/** Makes the service the post-processing the link workflows run. */
export function installPostProcessingService(): void {
  registerPostProcessing((addLog) => ({
    async executePostProcessing(run: Parameters<PostProcessingRunner['executePostProcessing']>[0]) {
      const [{ createPostProcessingService }] = await Promise.all([import('./service'), loadDriveImplementations()])
      return createPostProcessingService(addLog).executePostProcessing(run)
    },
  }))
  installPostProcessing({ runPostProcessingWithStats, buildPostProcessingSummary })
}
