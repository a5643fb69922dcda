// The standard processor a drive's business service is handed out as.
import type { BaseBusinessService } from './baseBusinessService'
import type { BatchProcessor, ProcessorType, ScanOptions, TargetItem } from './types'

export function createProcessorWrapper(type: ProcessorType, service: BaseBusinessService): BatchProcessor {
  return {
    type,
    diskType: service.diskType,
    scanTargets: (root: string, options: ScanOptions = {}) => service.scanTargets(root, options),
    executeTargets: (root: string, options: ScanOptions = {}, preScanned: TargetItem[] = []) =>
      service.executeTargets(root, options, preScanned),
    stop: () => {},
    getInternalService: () => service,
  }
}
