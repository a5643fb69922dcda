/// <reference types="node" />
// A real WordPress site for integration tests, on this machine only: the
// Debian `wordpress` package served by `php -S` on a loopback port, its
// database in a private MariaDB instance (own data folder and socket, no
// network), everything under one temporary folder. The site is installed
// by tests/wordpress/install-site.php, which also makes the administrator's
// application password and a category, a forum tag and a forum board with
// the names given.
// `stop` ends both servers by their process ids and removes the folder.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir, userInfo } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const WORDPRESS_DIR = '/usr/share/wordpress'
const SITE_SCRIPTS = fileURLToPath(new URL('../../../../../tests/wordpress', import.meta.url))
const TOOLS = ['mariadb-install-db', 'mariadbd', 'mariadb', 'php']

export interface RealSite {
  /** http://127.0.0.1:PORT */
  address: string
  username: string
  appPassword: string
  categoryId: number
  tagId: number
  plateId: number
  /** GET of a REST route ("/wp/v2/posts/7?context=edit") as the administrator; the JSON body. */
  rest<T = unknown>(route: string): Promise<T>
  stop(): Promise<void>
}

/** What is missing for a real site ("" when nothing): scripts/setup installs it. */
export function realSiteMissing(): string {
  const missing = TOOLS.filter((tool) => spawnSync('sh', ['-c', `command -v ${tool} || test -x /usr/sbin/${tool}`]).status !== 0)
  if (!existsSync(join(WORDPRESS_DIR, 'wp-settings.php'))) missing.unshift('wordpress')
  return missing.join(', ')
}

function tool(name: string): string {
  return existsSync(`/usr/sbin/${name}`) ? `/usr/sbin/${name}` : name
}

function run(command: string, args: string[], env: NodeJS.ProcessEnv = process.env): string {
  const done = spawnSync(tool(command), args, { env, encoding: 'utf8', timeout: 120_000 })
  if (done.status !== 0) throw new Error(`${command} failed (${done.status ?? done.signal}): ${done.stderr || done.stdout}`)
  return done.stdout
}

async function freePort(): Promise<number> {
  const server = createServer()
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const port = (server.address() as { port: number }).port
  await new Promise((done) => server.close(done))
  return port
}

/** Calls `probe` until it answers true, the child ends, or `limitMs` passes. */
async function until(what: string, child: ChildProcess, probe: () => Promise<boolean>, limitMs = 60_000): Promise<void> {
  const end = Date.now() + limitMs
  while (Date.now() < end) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} ended (${child.exitCode ?? child.signalCode}) before it was ready`)
    if (await probe()) return
    await new Promise((done) => setTimeout(done, 100))
  }
  throw new Error(`${what} not ready after ${limitMs} ms`)
}

async function ended(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return
  const gone = new Promise((done) => child.once('exit', done))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), 20_000)
  await gone
  clearTimeout(timer)
}

export async function startRealSite(names: { category: string; tag: string; plate?: string }): Promise<RealSite> {
  const root = mkdtempSync(join(tmpdir(), 'lumdra-wordpress-'))
  const children: ChildProcess[] = []
  const stop = async () => {
    for (const child of children.reverse()) await ended(child)
    rmSync(root, { recursive: true, force: true })
  }
  try {
    const data = join(root, 'db')
    const socket = join(root, 'db.sock')
    const user = userInfo().username
    run('mariadb-install-db', ['--no-defaults', `--datadir=${data}`, '--auth-root-authentication-method=normal', '--skip-test-db', `--user=${user}`])
    const database = spawn(
      tool('mariadbd'),
      ['--no-defaults', `--datadir=${data}`, `--socket=${socket}`, '--skip-networking', `--pid-file=${join(root, 'db.pid')}`, `--log-error=${join(root, 'db.err')}`, `--user=${user}`],
      { stdio: 'ignore' },
    )
    children.push(database)
    const sql = (statement: string) => spawnSync(tool('mariadb'), ['--no-defaults', `--socket=${socket}`, '-uroot', '-e', statement]).status === 0
    await until('MariaDB', database, async () => sql('SELECT 1'))
    if (!sql('CREATE DATABASE wordpress CHARACTER SET utf8mb4')) throw new Error('CREATE DATABASE failed')

    // The site folder: the installed WordPress linked in, its own configuration and wp-content.
    const site = join(root, 'site')
    mkdirSync(join(site, 'wp-content', 'uploads'), { recursive: true })
    mkdirSync(join(site, 'wp-content', 'mu-plugins'))
    for (const entry of readdirSync(WORDPRESS_DIR)) {
      if (entry !== 'wp-config.php' && entry !== 'wp-content') symlinkSync(join(WORDPRESS_DIR, entry), join(site, entry))
    }
    symlinkSync(join(SITE_SCRIPTS, 'wp-config.php'), join(site, 'wp-config.php'))
    symlinkSync(join(SITE_SCRIPTS, 'forum-tags.php'), join(site, 'wp-content', 'mu-plugins', 'forum-tags.php'))

    const port = await freePort()
    const address = `http://127.0.0.1:${port}`
    const env = {
      ...process.env,
      LUMDRA_WP_DB_NAME: 'wordpress',
      LUMDRA_WP_DB_USER: 'root',
      LUMDRA_WP_DB_SOCKET: socket,
      LUMDRA_WP_URL: address,
      LUMDRA_WP_SITE: site,
      LUMDRA_WP_CATEGORY: names.category,
      LUMDRA_WP_TAG: names.tag,
      LUMDRA_WP_PLATE: names.plate ?? '默认板块',
    }
    const installed = JSON.parse(run('php', [join(SITE_SCRIPTS, 'install-site.php')], env).trim().split('\n').at(-1)!) as {
      username: string
      appPassword: string
      categoryId: number
      tagId: number
      plateId: number
    }

    const server = spawn('php', ['-S', `127.0.0.1:${port}`, '-t', site, join(SITE_SCRIPTS, 'router.php')], { env, stdio: 'ignore' })
    children.push(server)
    const authorization = `Basic ${Buffer.from(`${installed.username}:${installed.appPassword}`).toString('base64')}`
    const rest = async <T>(route: string): Promise<T> => {
      const reply = await fetch(`${address}/wp-json${route}`, { headers: { authorization } })
      if (!reply.ok) throw new Error(`GET ${route}: ${reply.status} ${await reply.text()}`)
      return (await reply.json()) as T
    }
    await until('php -S', server, () => rest('/wp/v2/users/me').then(() => true, () => false))
    return { address, ...installed, rest, stop }
  } catch (error) {
    await stop()
    throw error
  }
}
