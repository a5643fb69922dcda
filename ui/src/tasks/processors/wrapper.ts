// The standard processor a drive's business service is handed out as.
import type { BaseBusinessService } from './baseBusinessService'
import type { BusinessProcessor, ProcessorType, ScanOptions, UnifiedItem } from './types'

export function createProcessorWrapper(type: ProcessorType, service: BaseBusinessService): BusinessProcessor {
  return {
    type,
    diskType: service.diskType,
    scanTargets: (root: string, options: ScanOptions = {}) => service.scanTargets(root, options),
    executeTargets: (root: string, options: ScanOptions = {}, preScanned: UnifiedItem[] = []) =>
      service.executeTargets(root, options, preScanned),
    stop: () => {},
    getInternalService: () => service,
  }
}
