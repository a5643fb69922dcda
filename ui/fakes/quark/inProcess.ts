// The fake drive behind a recording `invoke` double, for Vitest: every
// `http_request` the page code sends is answered by the model in-process.
import { overrideEndpoints } from '../../src/bridge/endpoints'
import type { RecordingIpc } from '../../src/bridge/testing'
import { FakeDrive, type FakeDriveConfig, type FakeRequest } from './model'

/** Answers `http_request` with the drives (by their hosts) and points the drives' endpoint roles at them. */
export function installFakeDrives(ipc: RecordingIpc, ...drives: FakeDrive[]): void {
  for (const drive of drives) pointEndpointsAt(drive.config)
  ipc.reply('http_request', (args) => {
    const request = args.request as FakeRequest
    const origin = new URL(request.url).origin
    const drive = drives.find((candidate) =>
      [candidate.config.api, candidate.config.shareApi].some((base) => new URL(base).origin === origin),
    )
    if (!drive) throw new Error(`发送请求失败: no fake at ${origin}`)
    return drive.handle(request)
  })
}

export function pointEndpointsAt(config: FakeDriveConfig): void {
  if (config.name === 'quark') {
    overrideEndpoints({ roles: { quark_api: config.api, quark_share_api: config.shareApi, quark_pan: config.web } })
  } else {
    overrideEndpoints({ roles: { uc_api: config.api, uc_pan: config.web } })
  }
}
