// Reply and header helpers of the fake Baidu drive's routes.
import { header, type FakeReply, type FakeRequest } from '../common/wire'

export { header }
export type { FakeReply, FakeRequest }

export function json(status: number, body: unknown): FakeReply {
  return { status, headers: { 'content-type': 'application/json;charset=UTF-8' }, body: JSON.stringify(body), set_cookies: [] }
}

export function html(text: string): FakeReply {
  return { status: 200, headers: { 'content-type': 'text/html;charset=utf-8' }, body: text, set_cookies: [] }
}

export function plainText(status: number, text: string): FakeReply {
  return { status, headers: { 'content-type': 'text/plain;charset=utf-8' }, body: text, set_cookies: [] }
}

export function cookieOf(headers: Record<string, string>, name: string): string {
  const match = new RegExp(`(?:^|;)\\s*${name}=([^;]*)`).exec(header(headers, 'Cookie'))
  return match ? match[1] : ''
}
