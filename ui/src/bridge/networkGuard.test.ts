// @vitest-environment node
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterEach, describe, expect, it } from 'vitest'
import { Window } from 'happy-dom'
import { installNetworkGuard, reachesFake } from './networkGuard'

interface Peer {
  origin: string
  received: string[]
  server: Server
}

function startPeer(): Promise<Peer> {
  const received: string[] = []
  const server = createServer((request, response) => {
    received.push(`${request.method} ${request.url}`)
    response.setHeader('Access-Control-Allow-Origin', '*')
    response.end('ok')
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo
      resolve({ origin: `http://127.0.0.1:${port}`, received, server })
    }),
  )
}

// Each test starts its own peers and closes them when it ends.
const peers: Peer[] = []
async function peer(): Promise<Peer> {
  const started = await startPeer()
  peers.push(started)
  return started
}
afterEach(async () => {
  await Promise.all(peers.splice(0).map((one) => new Promise((resolve) => one.server.close(resolve))))
})

describe('reachesFake', () => {
  it.each([
    ['http://127.0.0.1:4000/x', undefined, true],
    ['http://localhost:4000/x', undefined, true],
    ['http://api.localhost:4000/x', undefined, true],
    ['http://[::1]:4000/x', undefined, true],
    ['data:text/plain,hi', undefined, true],
    ['/__lumdra/invoke', undefined, false],
    ['https://drive.example.com/x', undefined, false],
    ['http://localhost:3000/__lumdra/invoke', 'http://localhost:3000', false],
    ['file:///etc/passwd', undefined, false],
  ])('%s (page %s): %s', (url, origin, allowed) => {
    expect(reachesFake(url, origin)).toBe(allowed)
  })
})

describe('in a happy-dom window', () => {
  it('refuses the page origin and other hosts unsent, lets a loopback fake through', async () => {
    const [page, fake] = await Promise.all([peer(), peer()])
    const window = new Window({ url: `${page.origin}/index.html`, settings: { fetch: { disableSameOriginPolicy: true } } })
    const guard = installNetworkGuard(window)
    try {
      const own = await window.fetch('/__lumdra/invoke', { method: 'POST', body: '{}' })
      const xhr = new window.XMLHttpRequest()
      const xhrDone = new Promise((resolve) => xhr.addEventListener('loadend', resolve))
      xhr.open('GET', '/icon.png')
      xhr.send()
      await xhrDone
      const other = await window.fetch('https://drive.example.com/list')
      const allowed = await window.fetch(`${fake.origin}/__fake/state`)

      expect([own.type, other.type]).toEqual(['error', 'error'])
      expect(xhr.status).toBe(0)
      expect(await allowed.text()).toBe('ok')
      expect(guard.takeRefused()).toEqual([`POST ${page.origin}/__lumdra/invoke`, `GET ${page.origin}/icon.png`,
        'GET https://drive.example.com/list',
      ])
      expect(guard.takeRefused()).toEqual([])
      expect(page.received).toEqual([])
      expect(fake.received).toEqual(['GET /__fake/state'])
    } finally {
      await window.happyDOM.abort()
      window.close()
    }
  })
})

describe('on a plain fetch', () => {
  it('rejects what is not a loopback fake, unsent, and passes the rest', async () => {
    const fake = await peer()
    const scope: { fetch: typeof fetch } = { fetch: (...args) => fetch(...args) }
    const guard = installNetworkGuard(scope)

    await expect(scope.fetch('https://drive.example.com/list', { method: 'post' })).rejects.toThrow(
      'network refused in a unit test: POST https://drive.example.com/list',
    )
    await expect(scope.fetch('/__lumdra/invoke')).rejects.toThrow(TypeError)
    expect(await (await scope.fetch(new Request(`${fake.origin}/plain`))).text()).toBe('ok')
    expect(guard.takeRefused()).toEqual(['POST https://drive.example.com/list', 'GET /__lumdra/invoke'])
  })
})
