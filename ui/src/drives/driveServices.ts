// Drive clients for a processor, built through the drive registry from the
// processor's own credential (the slot the factory chose), never taken from
// a drive's module directly.
import { CAPABILITY_KIND, DiskServiceFactory, hasCapability, type Capabilities, type CarriedCapability, type ServiceKind, type ServiceKinds } from './serviceFactory'
import { getConfigService } from '../config/access'
import { findDriveModule } from './registry'
import type { DiskType } from '../config/driveIds'
import type { ProcessorContext } from '../tasks/processors/unifiedServiceFactory'

interface TokenTaker {
  setOfficialToken?(token: string): void
}

/**
 * A fresh client of `kind` for the processor's slot, or null when the drive
 * registers none. A client built with an empty credential (a slot signed in
 * by token only) is handed the slot's access token.
 */
export function buildDriveService<K extends ServiceKind>(
  context: Pick<ProcessorContext, 'diskType' | 'slotId' | 'credentials'>,
  kind: K,
): ServiceKinds[K] | null {
  const serviceClass = DiskServiceFactory.getInstance().serviceClassOf(context.diskType, kind)
  if (!serviceClass) return null
  const service = new serviceClass(context.credentials) as ServiceKinds[K] & TokenTaker
  if (!context.credentials && typeof service.setOfficialToken === 'function') {
    const slot = getConfigService().getSlotCredentials(context.diskType, context.slotId)
    const token = slot ? findDriveModule(context.diskType)?.account.slotToken?.(slot) : ''
    if (token) service.setOfficialToken(token)
  }
  return service
}

/** The client carrying `capability` when the drive has it (see the capability table), else null. */
export function buildDriveCapability<C extends CarriedCapability>(
  context: Pick<ProcessorContext, 'diskType' | 'slotId' | 'credentials'>,
  capability: C,
): Capabilities[C] | null {
  if (!hasCapability(context.diskType, capability)) return null
  return buildDriveService(context, CAPABILITY_KIND[capability]) as unknown as Capabilities[C] | null
}
