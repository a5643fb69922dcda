// What the link pages use of the shared workflow utilities: post-processing
// of newly saved content with its summary, and the import control. Both are
// installed by the modules that build them; until then the pages skip the
// tidy step and show no import button.
import { markRaw, shallowRef, type Component } from 'vue'
import type { DiskType } from '../drives/ids'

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

/**
 * The import control (props `diskType`, `importType`, `showTemplateDownload`,
 * `layout`; events "success" and "error").
 */
export const linkImporterComponent = shallowRef<Component | null>(null)

export function installLinkImporter(component: Component | null): void {
  linkImporterComponent.value = component ? markRaw(component) : null
}
