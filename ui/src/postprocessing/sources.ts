// What post-processing reads by default: the rename rules, clean keywords
// and insertion files the batch pages keep, the configuration store, and the
// business processors of the processor factory.
import { getDiskIsolatedRenameRulesService } from '../tasks/processors/renameRulesService'
import { storedInsertSources } from '../drives/common/insertChoices'
import { getConfigService } from '../config/access'
import { getCleanKeywordsService } from '../tasks/processors/cleanKeywords'
import { getUnifiedService } from '../tasks/processors/unifiedServiceFactory'
import type { PostProcessingSources } from './folderPostProcessing'
import { sleep } from '../bridge/globalTicker'

export function defaultPostProcessingSources(): PostProcessingSources {
  return {
    config: getConfigService,
    enabledRules: (disk) => getDiskIsolatedRenameRulesService().getDiskEnabledRules(disk),
    enabledKeywords: () => getCleanKeywordsService().getEnabledKeywords(),
    insertFiles: storedInsertSources,
    processor: (type, disk, slotId) => getUnifiedService(type, disk, { slotId }),
    sleep,
  }
}
