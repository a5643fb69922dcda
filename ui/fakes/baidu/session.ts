// The Baidu drive of a unit-test session (src/drives/testing/fakeDrive.ts),
// with user "u1" (cookie and open-platform tokens); the native token refresh
// is answered by the model.
import type { FakeSessionRow } from '../../src/drives/testing/fakeDrive'
import { isForFakeBaidu, pointBaiduEndpointsAt } from './inProcess'
import { BAIDU_FAKE, FakeBaidu, type FakeUser } from './model'

declare module '../../src/drives/testing/fakeDrive' {
  interface FakeDriveFakes {
    baidu: FakeBaidu
    /** The Baidu user "u1" (cookie and open-platform tokens). */
    baiduUser: FakeUser
  }
}

export const session: FakeSessionRow = {
  start: () => {
    const baidu = new FakeBaidu(BAIDU_FAKE)
    const baiduUser = baidu.addUser('u1')
    pointBaiduEndpointsAt(baidu)
    return {
      part: { baidu, baiduUser },
      answers: (request) => isForFakeBaidu(baidu, request),
      handle: (request) => baidu.handle(request),
      replies: { baidu_oauth_refresh_token: (args) => baidu.refreshToken(String(args.refreshToken)) },
    }
  },
}
