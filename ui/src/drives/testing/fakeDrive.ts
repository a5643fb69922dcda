// Test setup for drive clients: the fake drives behind a recording `invoke`.
import { vi } from 'vitest'
import { installFakeBaidu } from '../../../fakes/baidu/inProcess'
import { BAIDU_FAKE, FakeBaidu, type FakeUser } from '../../../fakes/baidu/model'
import { FakeDrive, QUARK_FAKE, UC_FAKE, type FakeDriveConfig, type FakeRequest } from '../../../fakes/quark/model'
import { installFakeDrives } from '../../../fakes/quark/inProcess'
import { resetEndpoints } from '../../bridge/endpoints'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'

export { FakeBaidu, FakeDrive, QUARK_FAKE, UC_FAKE }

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
  taskPollMs: 1,
  verifyRetryMs: 1,
  resolveWaitMs: 0,
  splitSettleMs: 0,
  deleteGapMs: 0,
  listRetryBaseMs: 1,
  busyRepeatMs: 1,
  shareFolderGapMs: 0,
  sampleFolderGapMs: 0,
}

export interface FakeDriveSession {
  ipc: RecordingIpc
  quark: FakeDrive
  uc: FakeDrive
  /** The cookie of the user "u1" on both drives. */
  cookie: string
  baidu: FakeBaidu
  /** The Baidu user "u1" (cookie and open-platform tokens). */
  baiduUser: FakeUser
}

/** A fresh pair of fake drives with user "u1"; call `stopFakeDrives` after. */
export function startFakeDrives(configs: { quark?: FakeDriveConfig; uc?: FakeDriveConfig } = {}): FakeDriveSession {
  const ipc = installRecordingIpc()
  const quark = new FakeDrive(configs.quark ?? QUARK_FAKE)
  const uc = new FakeDrive(configs.uc ?? UC_FAKE)
  quark.addUser('u1')
  uc.addUser('u1')
  installFakeDrives(ipc, quark, uc)
  const baidu = new FakeBaidu(BAIDU_FAKE)
  const baiduUser = baidu.addUser('u1')
  installFakeBaidu(ipc, baidu, (request: FakeRequest) => {
    const origin = new URL(request.url).origin
    const drive = [quark, uc].find((candidate) => [candidate.config.api, candidate.config.shareApi].some((base) => new URL(base).origin === origin))
    if (!drive) throw new Error(`发送请求失败: no fake at ${origin}`)
    return drive.handle(request)
  })
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  return { ipc, quark, uc, cookie: '__pus=u1; __kp=k', baidu, baiduUser }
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
