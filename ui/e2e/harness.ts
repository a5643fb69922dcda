// Runs the built UI in headless Chromium against the real core:
// `lumdra-cmd --serve-http` serves the embedded store through the asset
// resolver and carries the page's calls and events.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium, type Browser, type Page } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import type { ServedFakeName } from '../fakes/registry'
import type { FakeDriveConfig } from '../fakes/quark/records'
import type { DiskType } from '../src/config/driveIds'

/** The drives the served Quark-protocol fake answers for. */
type FidDrive = FakeDriveConfig['name']

export const buildDir = resolve(process.env.LUMDRA_BUILD_DIR ?? join(__dirname, '..', '..', 'build'))
export const shotDir = join(buildDir, 'e2e')

export interface Host {
  url: string
  token: string
  home: string
  stop(): Promise<void>
}

export interface HostOptions {
  /** An endpoints override ({"roles": {...}}) the host loads, e.g. a fake's. */
  endpoints?: unknown
  /** The folder every folder dialog answers with, admitted as a user's pick is. */
  pickFolder?: string
}

// Starts the command host with an application folder of its own.
export async function startHost(options: HostOptions = {}): Promise<Host> {
  const home = mkdtempSync(join(tmpdir(), 'lumdra-e2e-'))
  const args = ['--serve-http', '127.0.0.1:0']
  if (options.endpoints) {
    const file = join(home, 'endpoints.json')
    writeFileSync(file, JSON.stringify(options.endpoints))
    args.unshift('--endpoints', file)
  }
  if (options.pickFolder) args.unshift('--pick-folder', options.pickFolder)
  const child: ChildProcess = spawn(join(buildDir, 'lumdra-cmd'), args, {
    env: { ...process.env, XDG_DATA_HOME: home, HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const first = await new Promise<string>((done, failed) => {
    const lines = createInterface({ input: child.stdout! })
    lines.once('line', done)
    child.once('exit', (code) => failed(new Error(`lumdra-cmd exited with ${code}`)))
  })
  const { url, token } = JSON.parse(first) as { url: string; token: string }
  return {
    url,
    token,
    home,
    async stop() {
      const ended = new Promise((done) => child.once('exit', done))
      child.stdin!.end()
      await ended
      rmSync(home, { recursive: true, force: true })
    },
  }
}

export interface FakeRequest {
  host: string
  method: string
  target: string
  body?: string
}

export interface Fake {
  name: string
  /** "http://127.0.0.1:PORT" */
  address: string
  /** The endpoints override that points the service's roles at the fake. */
  endpoints: { roles: Record<string, string> }
  /** What the fake has received so far: host, method, target (path and query), headers and (xunlei) body. */
  requests(): Promise<FakeRequest[]>
  stop(): Promise<void>
}

// Starts one native fake, `name` a row of lumdra-fake's (tests/fakes/served_fakes.hpp),
// which refuses any other.
export async function startFake(name: string): Promise<Fake> {
  const child = spawn(join(buildDir, 'lumdra-fake'), [name], { stdio: ['ignore', 'pipe', 'inherit'] })
  const first = await new Promise<string>((done, failed) => {
    const lines = createInterface({ input: child.stdout! })
    lines.once('line', done)
    child.once('exit', (code) => failed(new Error(`lumdra-fake exited with ${code}`)))
  })
  const started = JSON.parse(first) as Pick<Fake, 'address' | 'endpoints'>
  return {
    name,
    ...started,
    async requests() {
      const reply = await fetch(`${started.address}/__fake/requests`)
      return (await reply.json()) as FakeRequest[]
    },
    async stop() {
      const ended = new Promise((done) => child.once('exit', done))
      child.kill('SIGTERM')
      await ended
    },
  }
}

// `showScrollbars` keeps the scrollbars a headless browser hides by default.
export async function launchBrowser(options: { showScrollbars?: boolean } = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.LUMDRA_CHROMIUM ?? '/usr/bin/chromium',
    ...(options.showScrollbars ? { ignoreDefaultArgs: ['--hide-scrollbars'] } : {}),
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

// Everything the page reported as wrong: console errors (the policy's
// refusals among them), uncaught exceptions and failed requests.
export function watchProblems(page: Page): string[] {
  const problems: string[] = []
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`exception: ${error.message}`))
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`))
  return problems
}

// The entry page with the host's token; `route` is the router's hash path;
// `endpoints` points the page's own requests at fakes.
export function pageUrl(host: Host, route = '', endpoints?: unknown): string {
  const override = endpoints ? `&lumdraEndpoints=${encodeURIComponent(JSON.stringify(endpoints))}` : ''
  return `${host.url}?lumdraToken=${host.token}${override}${route ? `#${route}` : ''}`
}

export interface Session {
  host: Host
  browser: Browser
}

// One host and one browser for the tests of a file, started before them
// and stopped after; the returned object is filled in once they run.
export function useSession(): Session {
  const session = {} as Session
  beforeAll(async () => {
    session.host = await startHost()
    session.browser = await launchBrowser()
    mkdirSync(shotDir, { recursive: true })
  })
  afterAll(async () => {
    await session.browser?.close()
    await session.host?.stop()
  })
  return session
}

export interface ServedFakeDrive {
  /** The endpoint roles of the served drive, for the host's endpoints override. */
  roles: Record<string, string>
  /** Sends one command to the fake's control route (of the Quark drive, or of the drive serving `role`) and answers its reply. */
  control<T = unknown>(command: Record<string, unknown>, role?: string): Promise<T>
  stop(): Promise<void>
}

// Starts the stateful fake Quark/UC drive of ui/fakes/quark in a process of its own.
export function serveFakeQuarkDrive(): Promise<ServedFakeDrive> {
  return serveFakeDrive('quark', 'quark_api')
}

// Starts a stateful fake drive of ui/fakes (a row of fakes/registry.ts) in a
// process of its own; `controlRole` is the role whose address takes control commands.
export async function serveFakeDrive(name: ServedFakeName, controlRole: string): Promise<ServedFakeDrive> {
  const child = spawn(process.execPath, [join(__dirname, '..', 'fakes', 'serve-main.mjs'), name], {
    cwd: join(__dirname, '..'),
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const first = await new Promise<string>((done, failed) => {
    createInterface({ input: child.stdout! }).once('line', done)
    child.once('exit', (code) => failed(new Error(`fake drive exited with ${code}`)))
  })
  const { roles } = JSON.parse(first) as { roles: Record<string, string> }
  return {
    roles,
    async control<T>(command: Record<string, unknown>, role = controlRole): Promise<T> {
      const reply = await fetch(`${roles[role]}/__fake/control`, { method: 'POST', body: JSON.stringify(command) })
      if (!reply.ok) throw new Error(`fake control ${String(command.op)}: ${await reply.text()}`)
      return (await reply.json()) as T
    },
    async stop() {
      const ended = new Promise((done) => child.once('exit', done))
      child.stdin!.end()
      await ended
    },
  }
}

export interface ServedWordPress {
  /** The site's address, as the user types it. */
  address: string
  posts(): Promise<{ id: number; body: Record<string, unknown>; link: string }[]>
  media(): Promise<{ id: number; fileName: string; type: string; bytes: string }[]>
  stop(): Promise<void>
}

// Starts the WordPress fake of ui/fakes/wordpress in a process of its own.
export async function serveFakeWordPressSite(): Promise<ServedWordPress> {
  const child = spawn(process.execPath, [join(__dirname, '..', 'fakes', 'serve-main.mjs'), 'wordpress'], {
    cwd: join(__dirname, '..'),
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const first = await new Promise<string>((done, failed) => {
    createInterface({ input: child.stdout! }).once('line', done)
    child.once('exit', (code) => failed(new Error(`fake WordPress exited with ${code}`)))
  })
  const { sites } = JSON.parse(first) as { sites: { wordpress: string } }
  const read = async (what: string) => (await fetch(`${sites.wordpress}/__fake/${what}`)).json()
  return {
    address: sites.wordpress,
    posts: () => read('posts'),
    media: () => read('media'),
    async stop() {
      const ended = new Promise((done) => child.once('exit', done))
      child.stdin!.end()
      await ended
    },
  }
}

// The eight account slots of a drive with `cookie` signed in as `name` in slot 1.
export function signedInSlots(cookie: string, name: string): Record<string, unknown>[] {
  return Array.from({ length: 8 }, (_, index) => ({
    slotId: index + 1,
    isLoggedIn: index === 0,
    userInfo: index === 0 ? { name } : null,
    cookie: index === 0 ? cookie : '',
    lastLoginTime: index === 0 ? new Date().toISOString() : null,
  }))
}

// Writes the host's config.json (accounts in its plain part: the store seals them on load).
export function writeHostConfig(host: Host, config: Record<string, unknown>): void {
  const folder = join(host.home, 'com.lumdra.app', 'config')
  mkdirSync(folder, { recursive: true })
  writeFileSync(join(folder, 'config.json'), JSON.stringify(config, null, 2))
}

// The credential text of a fresh sign-in on the native Xunlei fake.
export async function xunleiFakeCredential(xunlei: Fake): Promise<string> {
  const tokens = (await (await fetch(`${xunlei.address}/__fake/tokens`, { method: 'POST' })).json()) as { access_token: string; refresh_token: string; user_id: string }
  return JSON.stringify({ accessToken: tokens.access_token, refreshToken: tokens.refresh_token, deviceId: 'e2e-device', userId: tokens.user_id })
}

// A config.json with a signed-in Quark account in slot 1 and short delays;
// `extra` adds top-level members; `drives` are the fid drives signed in with that cookie.
export function seedQuarkAccount(host: Host, pus: string, extra: Record<string, unknown> = {}, drives: readonly FidDrive[] = ['quark']): void {
  const slots = signedInSlots(`__pus=${pus}; __kp=k`, 'e2e')
  writeHostConfig(host, {
    globalSettings: { randomDelay: { min: 100, max: 200 } },
    sensitiveData: { multiAccounts: Object.fromEntries(drives.map((drive) => [drive, { slots, activeSlotId: 1 }])) },
    ...extra,
  })
}

// A fresh page of the host at `route` with the terms accepted, once `ready`
// shows, and the problems it reports.
export async function openAppPage(
  browser: Browser,
  host: Host,
  route: string,
  ready: string,
  endpoints?: unknown,
): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } })
  await page.addInitScript(() => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
  })
  const problems = watchProblems(page)
  await page.goto(pageUrl(host, route, endpoints))
  await pageShown(page, ready)
  return { page, problems }
}

/**
 * Waits until `ready` shows and the start-up loader is gone: until then the
 * loader lies over the page and takes its clicks.
 */
export async function pageShown(page: Page, ready: string): Promise<void> {
  await page.waitForSelector(ready, { timeout: 15_000 })
  await page.waitForSelector('#startup-loader', { state: 'detached', timeout: 15_000 })
}

/** Every call to the save dialog is answered with the next path; the saved folder is not opened. */
export async function answerSaves(page: Page, paths: string[]): Promise<void> {
  await page.route('**/__lumdra/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() ?? '{}') as { cmd?: string }
    if (call.cmd === 'plugin:dialog|save') return route.fulfill({ json: { ok: true, value: paths.shift() ?? null } })
    if (call.cmd?.startsWith('plugin:opener|')) return route.fulfill({ json: { ok: true, value: null } })
    return route.continue()
  })
}

// The sorted names in a folder of the served fake drive ("/" is the root; a missing folder has none).
export async function fakeFolderNames(fake: ServedFakeDrive, pus: string, path: string): Promise<string[]> {
  const folder = path === '/' ? { fid: '0' } : await fake.control<{ fid: string } | null>({ op: 'find', pus, path })
  if (!folder) return []
  const entries = await fake.control<{ file_name: string }[]>({ op: 'children', pus, fid: folder.fid })
  return entries.map((entry) => entry.file_name).sort()
}

export interface FakeQuarkSession {
  fake: ServedFakeDrive
  host: Host
  browser: Browser
  /** A fresh page at `route` pointed at the fake, once `ready` shows. */
  open(route: string, ready: string): Promise<{ page: Page; problems: string[] }>
  /** The sorted names in a folder of the signed-in user's drive. */
  names(path: string): Promise<string[]>
}

// The served fake Quark drive with user `pus` signed in to a host (seeded
// with `extra` configuration members; `drives` the fid drives signed in, the
// UC one served by the same fake) and a browser, for the tests of a file.
export function useFakeQuarkSession(
  pus: string,
  extra: () => Record<string, unknown> = () => ({}),
  drives: readonly FidDrive[] = ['quark'],
): FakeQuarkSession {
  const session = {
    open: (route: string, ready: string) => openAppPage(session.browser, session.host, route, ready, { roles: session.fake.roles }),
    names: (path: string) => fakeFolderNames(session.fake, pus, path),
  } as FakeQuarkSession
  beforeAll(async () => {
    session.fake = await serveFakeQuarkDrive()
    session.host = await startHost({ endpoints: { roles: session.fake.roles } })
    seedQuarkAccount(session.host, pus, extra(), drives)
    session.browser = await launchBrowser()
    mkdirSync(shotDir, { recursive: true })
    await session.fake.control({ op: 'addUser', pus })
    if (drives.includes('uc')) await session.fake.control({ op: 'addUser', pus }, 'uc_api')
  })
  afterAll(async () => {
    await session.browser?.close()
    await session.host?.stop()
    await session.fake?.stop()
  })
  return session
}

// A drive of a session: how its fake starts, the endpoint roles it serves
// and the account slots of the user signed in there (the fake told of the user).
interface SessionDrive<F extends { stop(): Promise<void> }> {
  start(): Promise<F>
  roles(fake: F): Record<string, string>
  slots(fake: F, pus: string): Promise<Record<string, unknown>[]>
}

const sessionDrives = <T extends Partial<Record<DiskType, SessionDrive<any>>>>(drives: T): T => drives

// The drives of the Quark and Xunlei session, by drive id: the served fake
// Quark drive and the native Xunlei fake.
const QUARK_XUNLEI = sessionDrives({
  quark: {
    start: serveFakeQuarkDrive,
    roles: (fake: ServedFakeDrive) => fake.roles,
    slots: async (fake: ServedFakeDrive, pus: string) => {
      await fake.control({ op: 'addUser', pus })
      return signedInSlots(`__pus=${pus}; __kp=k`, 'e2e-quark')
    },
  },
  xunlei: {
    start: () => startFake('xunlei'),
    roles: (fake: Fake) => fake.endpoints.roles,
    slots: async (fake: Fake) => signedInSlots(await xunleiFakeCredential(fake), 'e2e-xunlei'),
  },
})

type SessionFakes<T> = { [D in keyof T]: T[D] extends SessionDrive<infer F> ? F : never }

export type QuarkXunleiSession = SessionFakes<typeof QUARK_XUNLEI> & {
  /** The endpoint roles of every fake of the session. */
  roles: Record<string, string>
  host: Host
  browser: Browser
  /** A local folder of the session's own, outside the host's home, removed after its tests; folder dialogs pick it. */
  local: string
}

// The served fake Quark drive and the native Xunlei fake, with user `pus`
// signed in to Quark and a fresh Xunlei sign-in, on a host seeded with
// `extra` configuration members, and a browser, for the tests of a file.
export function useQuarkXunleiSession(pus: string, extra: () => Record<string, unknown> = () => ({})): QuarkXunleiSession {
  const session = {} as QuarkXunleiSession
  const fakes = session as unknown as Record<string, { stop(): Promise<void> } | undefined>
  const drives = Object.entries(QUARK_XUNLEI) as [string, SessionDrive<any>][]
  beforeAll(async () => {
    for (const [id, drive] of drives) fakes[id] = await drive.start()
    session.roles = Object.assign({}, ...drives.map(([id, drive]) => drive.roles(fakes[id])))
    session.local = mkdtempSync(join(tmpdir(), 'lumdra-e2e-local-'))
    session.host = await startHost({ endpoints: { roles: session.roles }, pickFolder: session.local })
    const multiAccounts: Record<string, unknown> = {}
    for (const [id, drive] of drives) multiAccounts[id] = { slots: await drive.slots(fakes[id], pus), activeSlotId: 1 }
    writeHostConfig(session.host, {
      globalSettings: { randomDelay: { min: 100, max: 200 } },
      sensitiveData: { multiAccounts },
      ...extra(),
    })
    session.browser = await launchBrowser()
    mkdirSync(shotDir, { recursive: true })
  })
  afterAll(async () => {
    await session.browser?.close()
    await session.host?.stop()
    for (const [id] of [...drives].reverse()) await fakes[id]?.stop()
    if (session.local) rmSync(session.local, { recursive: true, force: true })
  })
  return session
}

// Reloads the page; the requests the reload cut short (the event stream, a call in flight) are no fault.
export async function reloadPage(page: Page, problems: string[], ready: string): Promise<void> {
  const before = problems.length
  await page.reload()
  await pageShown(page, ready)
  const during = problems.splice(before)
  problems.push(...during.filter((problem) => !problem.startsWith('request failed:')))
}
