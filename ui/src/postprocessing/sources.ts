// What post-processing reads by default: the rename rules, clean keywords
// and insertion files the batch pages keep, the configuration store, and the
// business processors of the processor factory.
import { getDiskIsolatedRenameRulesService } from '../tasks/processors/renameRulesService'
import { normalizeSourceFile, readFilesRecord } from '../tasks/processors/insertStorage'
import { getConfigService } from '../config/access'
import { getCleanKeywordsService } from '../tasks/processors/cleanKeywords'
import { getProcessor } from '../tasks/processors/processorFactory'
import type { PostProcessingSources } from './folderPostProcessing'
import { sleep } from '../bridge/globalTicker'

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
    processor: (type, disk, slotId) => getProcessor(type, disk, { slotId }),
    sleep,
  }
}
