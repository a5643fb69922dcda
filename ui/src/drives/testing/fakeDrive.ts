// Test setup for drive clients: the fake drives behind a recording `invoke`.
import { vi } from 'vitest'
import { FakeDrive, QUARK_FAKE, UC_FAKE, type FakeDriveConfig } from '../../../fakes/quark/model'
import { installFakeDrives } from '../../../fakes/quark/inProcess'
import { resetEndpoints } from '../../shell/endpoints'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../shell/testing'

export { FakeDrive, QUARK_FAKE, UC_FAKE }

/** Waits of the clients cut to the bone. */
export const FAST = {
  pageGapMs: 0,
  taskGapMs: 1,
  pollFailureGapMs: 1,
  renameRetryBaseMs: 1,
  defaultBatchDelayMs: 0,
  retryDelayMs: 1,
  pollGapMs: 1,
  minPollGapMs: 1,
  groupGapMs: 0,
  enrichGapMs: 0,
}

export interface FakeDriveSession {
  ipc: RecordingIpc
  quark: FakeDrive
  uc: FakeDrive
  /** The cookie of the user "u1" on both drives. */
  cookie: string
}

/** A fresh pair of fake drives with user "u1"; call `stopFakeDrives` after. */
export function startFakeDrives(configs: { quark?: FakeDriveConfig; uc?: FakeDriveConfig } = {}): FakeDriveSession {
  const ipc = installRecordingIpc()
  const quark = new FakeDrive(configs.quark ?? QUARK_FAKE)
  const uc = new FakeDrive(configs.uc ?? UC_FAKE)
  quark.addUser('u1')
  uc.addUser('u1')
  installFakeDrives(ipc, quark, uc)
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  return { ipc, quark, uc, cookie: '__pus=u1; __kp=k' }
}

export function stopFakeDrives(): void {
  uninstallRecordingIpc()
  resetEndpoints()
  vi.restoreAllMocks()
}

/** `count` files named "<prefix>-NNN" of 10 bytes each. */
export function files(count: number, prefix = 'file'): { name: string; size: number }[] {
  return Array.from({ length: count }, (_, i) => ({ name: `${prefix}-${String(i + 1).padStart(3, '0')}.txt`, size: 10 }))
}
