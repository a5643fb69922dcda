// The link conversion as a business processor of the task framework
// (service type "linkConvert", one per drive).
import type { DiskType } from '../../config/driveIds'
import type { BatchProcessor, ScanOptions, TargetItem } from '../../tasks/processors/types'
import type { ProcessorContext } from '../../tasks/processors/unifiedServiceFactory'
import { createLinkConvertService, type LinkConvertOptions, type LinkConvertService } from './linkConvertService'

export const LINK_CONVERT_TYPE = 'linkConvert'

export interface LinkConvertProcessor extends BatchProcessor {
  type: typeof LINK_CONVERT_TYPE
  getInternalService(): LinkConvertService
}

/** One signal that aborts when either does (at once when either already has). */
export function combineSignals(given: AbortSignal | null | undefined, own: AbortSignal): AbortSignal {
  if (!given) return own
  const combined = new AbortController()
  if (given.aborted || own.aborted) {
    combined.abort()
    return combined.signal
  }
  const abort = () => combined.abort()
  given.addEventListener('abort', abort, { once: true })
  own.addEventListener('abort', abort, { once: true })
  return combined.signal
}

export function createLinkConvertProcessor(diskType: DiskType, service: LinkConvertService = createLinkConvertService(diskType)): LinkConvertProcessor {
  let controller = new AbortController()
  const runOptions = (text: string, options: ScanOptions): LinkConvertOptions => {
    if (controller.signal.aborted) controller = new AbortController()
    return {
      ...options,
      targetPath: typeof options.targetPath === 'string' && options.targetPath !== '' ? options.targetPath : '/',
      shareOptions: (options.shareOptions as LinkConvertOptions['shareOptions']) ?? {},
      inputText: typeof options.inputText === 'string' ? options.inputText : text,
      signal: combineSignals(options.signal, controller.signal),
    } as LinkConvertOptions
  }
  return {
    type: LINK_CONVERT_TYPE,
    diskType,
    scanTargets: (text: string, options: ScanOptions = {}) => service.scanTargets(text, runOptions(text, options)),
    executeTargets: (text: string, options: ScanOptions = {}, items: TargetItem[] = []) =>
      service.executeTargets(text, runOptions(text, options), items),
    stop: () => controller.abort(),
    getInternalService: () => service,
    checksSentUnknown: true,
  }
}

/** The link-conversion processor of a run; the composition root hands it to the drive registry. */
export function buildLinkConvert(context: ProcessorContext): LinkConvertProcessor {
  return createLinkConvertProcessor(context.diskType)
}
