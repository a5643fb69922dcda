// What the configuration store asks of the drives about accounts: who a
// credential belongs to and which drives keep which settings. The drive
// registry installs the answers as it loads, so the store never imports a
// drive; until then no drive claims anything.
import type { DiskType } from './driveIds'
import type { AccountUserInfo } from './diskTypes'

export interface SlotRef {
  disk: DiskType
  slotId: number
}

export interface DriveAccounts {
  /** Why a credential cannot be taken as an account of the drive, or null. */
  unrecognisedCredential(disk: DiskType, credential: string): string | null
  hasUserLookup(disk: DiskType): boolean
  /** The user to store with a credential, or null; a refusing lookup throws. */
  lookUpUser(disk: DiskType, credential: string): Promise<AccountUserInfo | null>
  /** What a sign-in through the older one-account form keeps of a credential. */
  loginCredential(disk: DiskType, credential: string): string
  /** The slot a renewed cookie belongs to, drive by drive in display order. */
  findCookieOwner(
    cookie: string,
    slotsOf: (disk: DiskType) => readonly { slotId: number; cookie: string | null }[],
  ): SlotRef | null
  /** Whether a renewed cookie still belongs to the account stored in a slot of `disk`. */
  belongsToSlot(disk: DiskType, cookie: string, stored: string | null): boolean
  /** The keys of the drive's slot credentials that a sign-out keeps. */
  keptAfterSignOut(disk: DiskType): readonly string[]
  /** Drives that keep a search mode, in display order. */
  searchModeDrives(): DiskType[]
  /** Drives whose rename rules the configuration keeps, in display order. */
  renameRuleDrives(): DiskType[]
}

const NO_DRIVES: DriveAccounts = {
  unrecognisedCredential: () => null,
  hasUserLookup: () => false,
  lookUpUser: async () => null,
  loginCredential: (_disk, credential) => credential,
  findCookieOwner: () => null,
  belongsToSlot: () => false,
  keptAfterSignOut: () => [],
  searchModeDrives: () => [],
  renameRuleDrives: () => [],
}

let installed: DriveAccounts = NO_DRIVES

export function installDriveAccounts(accounts: DriveAccounts): void {
  installed = accounts
}

export function driveAccounts(): DriveAccounts {
  return installed
}
