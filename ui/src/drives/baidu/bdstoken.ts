// The web API's per-account form token (bdstoken): read once from the
// template-variable call and kept by the service that asked for it.
import type { NativeHttpClient } from '../../bridge/http'
import { asRecord, text } from '../../bridge/json'
import { APP_ID, errnoOf, panUrl } from './common'

export const BDSTOKEN_FAILED = '获取 bdstoken 失败'

/** Gives the bdstoken of the account behind a cookie; throws when it cannot. */
export type BdstokenSource = (cookie: string) => Promise<string>

/** The template-variable call made with `http`'s own cookie, asking for `fields`. */
export async function fetchBdstoken(http: NativeHttpClient, fields: readonly string[] = ['bdstoken', 'token']): Promise<string> {
  const reply = asRecord(
    await http.get(panUrl('/api/gettemplatevariable'), {
      params: { clienttype: '0', app_id: APP_ID, web: '1', fields: JSON.stringify(fields) },
    }),
  )
  const token = text(asRecord(reply.result).bdstoken)
  if (errnoOf(reply) !== 0 || !token) throw new Error(BDSTOKEN_FAILED)
  return token
}

/** One service's bdstoken: fetched on first need, kept after the first success. */
export class BdstokenCache {
  private token: string | null = null

  constructor(private readonly fetch: () => Promise<string>) {}

  async get(): Promise<string> {
    if (this.token) return this.token
    let token: string
    try {
      token = await this.fetch()
    } catch (error) {
      console.warn('[Baidu] bdstoken 读取失败:', error instanceof Error ? error.message : error)
      throw new Error(BDSTOKEN_FAILED)
    }
    if (!token) throw new Error(BDSTOKEN_FAILED)
    return (this.token = token)
  }

  set(token: string): void {
    this.token = token || null
  }

  clear(): void {
    this.token = null
  }
}
