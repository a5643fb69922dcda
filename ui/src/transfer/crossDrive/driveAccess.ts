// Drive-specific steps the transfer pages take before a run, asked of the
// drive's module.
import type { DiskType } from '../../config/driveIds'
import { driveModule } from '../../drives/registry'

/** Brings up the drive's sign-in prompt when a run needs it; resolves whether the drive can be used. */
export function ensureDriveSignedIn(drive: DiskType, reason: string): Promise<boolean> {
  return driveModule(drive).signIn?.ensureSignedIn?.(reason) ?? Promise.resolve(true)
}
