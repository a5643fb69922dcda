// What post-processing reads by default: the rename rules, clean keywords
// and insertion files the batch pages keep, the configuration store, and the
// business processors of the processor factory.
import { getDiskIsolatedRenameRulesService } from '../../features/rename/renameRulesService'
import { normalizeSourceFile, readFilesRecord } from '../../features/random-insert/insertStorage'
import { getConfigService } from '../../shell/neighbours'
import { getCleanKeywordsService } from '../processors/cleanKeywords'
import { getUnifiedService } from '../processors/unifiedServiceFactory'
import type { PostProcessingSources } from './postProcessingService'

function hasId(item: unknown): boolean {
  if (item === null || typeof item !== 'object') return false
  const { fid, fs_id } = item as { fid?: unknown; fs_id?: unknown }
  return (fid !== undefined && fid !== null && fid !== '') || (fs_id !== undefined && fs_id !== null && fs_id !== '')
}

export function defaultPostProcessingSources(): PostProcessingSources {
  return {
    config: getConfigService,
    enabledRules: (disk) => getDiskIsolatedRenameRulesService().getDiskEnabledRules(disk),
    enabledKeywords: () => getCleanKeywordsService().getEnabledKeywords(),
    insertFiles: (disk) =>
      (readFilesRecord(disk)[disk] ?? []).filter(hasId).flatMap((item) => {
        const file = normalizeSourceFile(item, disk)
        return file ? [file] : []
      }),
    processor: (type, disk) => getUnifiedService(type, disk),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  }
}
