// The replies of the fake Quark-protocol drive: JSON in the drive's own
// envelope (`ok`, `refuse`) and the case-blind header lookup.
import type { FakeReply } from '../common/wire'

export { header } from '../common/wire'

export function json(status: number, body: unknown): FakeReply {
  return { status, headers: { 'content-type': 'application/json;charset=UTF-8' }, body: JSON.stringify(body), set_cookies: [] }
}

export function ok(data: unknown, metadata?: Record<string, unknown>): FakeReply {
  return json(200, { status: 200, code: 0, message: 'ok', data, ...(metadata ? { metadata } : {}) })
}

export function refuse(status: number, code: number, message: string): FakeReply {
  return json(status, { status, code, message, data: null })
}
