// The Quark and UC drives of a unit-test session (src/drives/testing/fakeDrive.ts),
// with user "u1" signed in on both.
import type { FakeSessionRow } from '../../src/drives/testing/fakeDrive'
import { pointEndpointsAt } from './inProcess'
import { FakeDrive, QUARK_FAKE, UC_FAKE, type FakeDriveConfig } from './model'

declare module '../../src/drives/testing/fakeDrive' {
  interface FakeDriveFakes {
    quark: FakeDrive
    uc: FakeDrive
    /** The cookie of the user "u1" on both drives. */
    cookie: string
  }
  interface FakeDriveConfigs {
    quark: FakeDriveConfig
    uc: FakeDriveConfig
  }
}

export const session: FakeSessionRow = {
  start: (configs) => {
    const drives = [new FakeDrive(configs.quark ?? QUARK_FAKE), new FakeDrive(configs.uc ?? UC_FAKE)]
    for (const drive of drives) {
      drive.addUser('u1')
      pointEndpointsAt(drive.config)
    }
    const owner = (url: string) => {
      const origin = new URL(url).origin
      return drives.find((drive) => [drive.config.api, drive.config.shareApi].some((base) => new URL(base).origin === origin))
    }
    const [quark, uc] = drives
    return {
      part: { quark, uc, cookie: '__pus=u1; __kp=k' },
      answers: (request) => owner(request.url) !== undefined,
      handle: (request) => owner(request.url)!.handle(request),
    }
  },
}
