// The fake Baidu drive behind a recording `invoke` double, for Vitest: the
// `http_request` calls to its host and the native open-platform token
// refresh are answered by the model in-process.
import { overrideEndpoints } from '../../src/bridge/endpoints'
import type { RecordingIpc } from '../../src/bridge/testing'
import { FakeBaidu, type FakeReply, type FakeRequest } from './model'

/** Points the Baidu web host at the fake. */
export function pointBaiduEndpointsAt(drive: FakeBaidu): void {
  overrideEndpoints({ roles: { baidu_pan: drive.config.web } })
}

/** Whether a request goes to the fake's host. */
export function isForFakeBaidu(drive: FakeBaidu, request: FakeRequest): boolean {
  return new URL(request.url).origin === new URL(drive.config.web).origin
}

/**
 * Answers `http_request` for the fake's host (others go to `otherwise`) and
 * `baidu_oauth_refresh_token` with the model's token refresh.
 */
export function installFakeBaidu(ipc: RecordingIpc, drive: FakeBaidu, otherwise?: (request: FakeRequest) => FakeReply): void {
  pointBaiduEndpointsAt(drive)
  ipc.reply('http_request', (args) => {
    const request = args.request as FakeRequest
    if (isForFakeBaidu(drive, request)) return drive.handle(request)
    if (otherwise) return otherwise(request)
    throw new Error(`发送请求失败: no fake at ${new URL(request.url).origin}`)
  })
  ipc.reply('baidu_oauth_refresh_token', (args) => drive.refreshToken(String(args.refreshToken)))
}
