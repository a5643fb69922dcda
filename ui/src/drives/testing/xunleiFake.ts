/// <reference types="node" />
// The native Xunlei fake (`lumdra-fake xunlei`) as a loopback process for the
// UI's integration tests, with its control paths: an account's tokens, tree
// fixtures, the live tree and a file's bytes.
import { spawn } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { createInterface } from 'node:readline'

export interface XunleiTreeItem {
  id: string
  name: string
  parent_id: string
  folder: boolean
  size: string
}

export type XunleiShareSeed = { name: string; size?: number; children?: XunleiShareSeed[] }

export interface ServedXunlei {
  address: string
  endpoints: { roles: Record<string, string> }
  /** A slot credential of a signed-in account (JSON text). */
  credential(): Promise<string>
  addFolder(parent: string, name: string): Promise<string>
  addFile(parent: string, name: string, content: string): Promise<string>
  tree(): Promise<XunleiTreeItem[]>
  content(id: string): Promise<Buffer>
  /** Request paths the fake received, in order. */
  paths(): Promise<string[]>
  /** The requests the fake received, in order: method, target and headers. */
  requests(): Promise<{ method: string; target: string; headers: [string, string][] }[]>
  /** Someone else's share of nested items ({name, size, children}); answers its link. */
  seedShare(shareId: string, passCode: string, items: XunleiShareSeed[]): Promise<string>
  /** The next request of `path` (e.g. "/drive/v1/files") is answered with `body` (status 200) instead of the model. */
  queue(path: string, body: unknown): Promise<void>
  /** Every listing page answers `token` as its next page token, and that token the first page again ("": off). */
  repeatPageToken(token: string): Promise<void>
  /** A folder listing's later pages: "empty" (no files, a fresh token), "fail" (500), "" (as they are). */
  laterPages(kind: 'empty' | 'fail' | ''): Promise<void>
  /** Writes the endpoints file `lumdra-cmd --endpoints` takes; answers its path. */
  endpointsFile(folder: string): string
  stop(): Promise<void>
}

export async function serveXunleiFake(buildDir: string): Promise<ServedXunlei> {
  const child = spawn(join(buildDir, 'lumdra-fake'), ['xunlei'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const first = await new Promise<string>((done, failed) => {
    createInterface({ input: child.stdout! }).once('line', done)
    child.once('exit', (code) => failed(new Error(`lumdra-fake exited with ${code}`)))
  })
  const started = JSON.parse(first) as { address: string; endpoints: { roles: Record<string, string> } }
  const address = started.address
  const post = async (path: string, body?: string) => (await fetch(`${address}${path}`, { method: 'POST', body })).json()
  const query = (fields: Record<string, string>) => new URLSearchParams(fields).toString()
  return {
    address,
    endpoints: started.endpoints,
    async credential() {
      const tokens = (await post('/__fake/tokens')) as { access_token: string; refresh_token: string }
      return JSON.stringify({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token, deviceId: 'device-test-1', userId: 'xl-user-1' })
    },
    addFolder: async (parent, name) => ((await post(`/__fake/folder?${query({ parent, name })}`)) as { id: string }).id,
    addFile: async (parent, name, content) => ((await post(`/__fake/file?${query({ parent, name })}`, content)) as { id: string }).id,
    tree: async () => (await (await fetch(`${address}/__fake/tree`)).json()) as XunleiTreeItem[],
    content: async (id) => Buffer.from(await (await fetch(`${address}/__fake/content?${query({ id })}`)).arrayBuffer()),
    requests: async () => (await (await fetch(`${address}/__fake/requests`)).json()) as { method: string; target: string; headers: [string, string][] }[],
    async seedShare(shareId, passCode, items) {
      await post('/__fake/seed-share', JSON.stringify({ share_id: shareId, pass_code: passCode, items, folder: `seed-${shareId}` }))
      return `https://pan.xunlei.com/s/${shareId}?pwd=${passCode}`
    },
    async queue(path, body) {
      await post(`/__fake/queue?${query({ path })}`, JSON.stringify(body))
    },
    async repeatPageToken(token) {
      await post(`/__fake/repeat-page-token?${query({ token })}`)
    },
    async laterPages(kind) {
      await post(`/__fake/later-pages?${query({ kind })}`)
    },
    paths: async () => ((await (await fetch(`${address}/__fake/requests`)).json()) as { target: string }[]).map((r) => r.target.split('?')[0]),
    endpointsFile(folder) {
      const path = join(folder, 'xunlei-endpoints.json')
      writeFileSync(path, JSON.stringify(started.endpoints))
      return path
    },
    async stop() {
      const ended = new Promise((done) => child.once('exit', done))
      child.kill('SIGTERM')
      await ended
    },
  }
}
