// Test setup for drive clients: the fake drives behind a recording `invoke`.
// Each fake brings its part of a session in its own session.ts:
//   export const session: FakeSessionRow = { start: (configs) => ({ part: { baidu, baiduUser }, … }) }
//   declare module '../../src/drives/testing/fakeDrive' { interface FakeDriveFakes { baidu: FakeBaidu; baiduUser: FakeUser } }
// found by its folder; a session holds every fake's part, by drive id.
import { vi } from 'vitest'
import type { FakeReply, FakeRequest } from '../../../fakes/common/wire'
import { resetEndpoints } from '../../bridge/endpoints'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc, type Responder } from '../../bridge/testing'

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

/** Each fake's part of a session: its drives by id, and what its tests reach of them (users, cookies). */
export interface FakeDriveFakes {}

/** The configuration a test may give each fake drive, by drive id. */
export interface FakeDriveConfigs {}

export type FakeDriveSession = { ipc: RecordingIpc } & FakeDriveFakes

/** One fake started for a session. */
export interface StartedFake {
  /** Its part of the session. */
  part: Partial<FakeDriveFakes>
  /** Whether an `http_request` goes to one of its hosts. */
  answers(request: FakeRequest): boolean
  handle(request: FakeRequest): FakeReply
  /** The core's commands it answers besides `http_request`. */
  replies?: Record<string, Responder>
}

export interface FakeSessionRow {
  /** Starts the fake's drives with user "u1" and points their endpoint roles at them. */
  start(configs: Partial<FakeDriveConfigs>): StartedFake
}

const rows = Object.values(import.meta.glob<FakeSessionRow>('../../../fakes/*/session.ts', { eager: true, import: 'session' }))

/** A fresh set of fake drives with user "u1" on each; call `stopFakeDrives` after. */
export function startFakeDrives(configs: Partial<FakeDriveConfigs> = {}): FakeDriveSession {
  const ipc = installRecordingIpc()
  const started = rows.map((row) => row.start(configs))
  ipc.reply('http_request', (args) => {
    const request = args.request as FakeRequest
    const fake = started.find((candidate) => candidate.answers(request))
    if (!fake) throw new Error(`发送请求失败: no fake at ${new URL(request.url).origin}`)
    return fake.handle(request)
  })
  for (const { replies } of started) for (const [cmd, responder] of Object.entries(replies ?? {})) ipc.reply(cmd, responder)
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  return Object.assign({ ipc }, ...started.map((fake) => fake.part)) as FakeDriveSession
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
