// The link workflows' (file transfer, link conversion, auto-sync) one entry
// to post-processing with its counts, the one-line summary of what it did,
// drive-path joining and the drive of a link.
//
// Post-processing itself is plugged in: a factory that, given the log
// callback, builds the service whose `executePostProcessing` runs it,
// reports its counts as it goes and returns them. Its shapes are the link
// pages' port (transfer/workflowPorts.ts), so the pages below this layer
// name them too.
import type { DiskType } from '../config/driveIds'
import { shareLinkOwner } from '../drives/registry'
import { newRunId, type RunProgress } from '../tasks/runReports'
import type {
  PostProcessingFactory,
  PostProcessingLevel,
  PostProcessingLog,
  PostProcessingOptions,
  PostProcessingStats,
} from '../transfer/workflowPorts'

export type { PostProcessingFactory, PostProcessingLog, PostProcessingOptions, PostProcessingRunner, PostProcessingStats } from '../transfer/workflowPorts'

let registered: PostProcessingFactory | null = null

/** Makes `factory` the post-processing the workflows run (null: none). */
export function registerPostProcessing(factory: PostProcessingFactory | null): void {
  registered = factory
}

const LEVELS: readonly string[] = ['success', 'warning', 'error']

function isStats(value: unknown): value is PostProcessingStats {
  const counts = value as Partial<PostProcessingStats> | null
  return typeof counts?.renamedCount === 'number' && typeof counts.cleanedCount === 'number' && typeof counts.adInsertedCount === 'number'
}

const countsOf = (counts: PostProcessingStats): PostProcessingStats => ({
  renamedCount: counts.renamedCount,
  cleanedCount: counts.cleanedCount,
  adInsertedCount: counts.adInsertedCount,
})

/**
 * The one entry to post-processing of saved folders: runs it over `paths`
 * on the drive (and the run's slot), forwarding its lines to the caller's
 * log at their level (others as "info"), and answers the counts it returns.
 * A runner that ends without counts (one that threw) answers the counts it
 * last reported for this run. Never throws.
 */
export async function runPostProcessingWithStats(paths: string[], diskType: string, options: PostProcessingOptions = {}): Promise<PostProcessingStats> {
  let stats: PostProcessingStats = { renamedCount: 0, cleanedCount: 0, adInsertedCount: 0 }
  const factory = options.postProcessing ?? registered
  if (!factory) {
    console.warn('[workflow] 后处理服务未就绪，跳过后处理')
    return stats
  }
  const addLog: PostProcessingLog = (message, level) => {
    options.addLog?.(String(message ?? ''), (LEVELS.includes(String(level)) ? level : 'info') as PostProcessingLevel)
  }
  const runId = newRunId()
  const onProgress = (progress: RunProgress<PostProcessingStats>) => {
    if (progress.runId === runId && isStats(progress.counts)) stats = countsOf(progress.counts)
  }
  try {
    const counts = await factory(addLog).executePostProcessing({
      paths,
      diskType,
      enableRename: options.enableRename === true,
      enableCleanAds: options.enableCleanAds === true,
      enableAdInsertion: options.enableAdInsertion === true,
      adInsertionMode: options.adInsertionMode,
      checkPausePoint: options.checkPausePoint ?? (() => {}),
      slotId: options.slotId,
      runId,
      onProgress,
    })
    if (isStats(counts)) return countsOf(counts)
  } catch (error) {
    console.error('[workflow] 后处理失败:', error)
  }
  return stats
}

/** "共重命名<n>个，清理<n>个广告，插入<n>个广告", or a word for what ran when nothing was counted. */
export function buildPostProcessingSummary(
  stats: Partial<PostProcessingStats>,
  options: Pick<PostProcessingOptions, 'enableRename' | 'enableCleanAds' | 'enableAdInsertion'>,
): string {
  const parts: string[] = []
  const renamed = stats.renamedCount ?? 0
  const cleaned = stats.cleanedCount ?? 0
  const inserted = stats.adInsertedCount ?? 0
  if (options.enableRename && renamed > 0) parts.push(`重命名${renamed}个`)
  if (options.enableCleanAds && cleaned > 0) parts.push(`清理${cleaned}个广告`)
  if (options.enableAdInsertion && inserted > 0) parts.push(`插入${inserted}个广告`)
  if (parts.length > 0) return `共${parts.join('，')}`
  const enabled = [
    options.enableRename ? '重命名' : null,
    options.enableCleanAds ? '广告清理' : null,
    options.enableAdInsertion ? '广告插入' : null,
  ].filter((word): word is string => word !== null)
  if (enabled.length === 0) return '转换完成'
  if (enabled.length === 1) return `${enabled[0]}完成`
  return '后处理完成'
}

/** "" and "/" → "/"; otherwise "\" → "/", repeated "/" collapsed, no trailing "/", a leading "/". */
export function normaliseDrivePath(path: string | null | undefined): string {
  if (!path || path === '/') return '/'
  const clean = path.replace(/\\/g, '/').replace(/\/{2,}/g, '/').replace(/\/$/, '')
  if (clean === '') return '/'
  return clean.startsWith('/') ? clean : `/${clean}`
}

/** The normalised base, "/" and the name without its outer slashes; the base alone for an empty name. */
export function joinDrivePath(base: string | null | undefined, name: string | null | undefined): string {
  const root = normaliseDrivePath(base)
  const tail = String(name ?? '').replace(/\/{2,}/g, '/').replace(/^\/+|\/+$/g, '')
  if (tail === '') return root
  return root === '/' ? `/${tail}` : `${root}/${tail}`
}

/**
 * The drive of a share link by its web host and share path, among the
 * drives whose credential is a cookie; null for any other link.
 */
export function detectLinkDiskType(url: string): DiskType | null {
  const owner = shareLinkOwner(url)
  return owner && !owner.tokenSession ? owner.id : null
}
