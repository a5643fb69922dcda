import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { listen, once } from './event'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from './testing'

let ipc: RecordingIpc

beforeEach(() => {
  ipc = installRecordingIpc().reply('plugin:event|listen', () => 41)
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('listen', () => {
  it('is acknowledged by the core, then delivers page-locally until unlistened', async () => {
    const seen: unknown[] = []
    const unlisten = await listen<{ percentage: number }>('download-progress', (e) => seen.push(e))
    expect(ipc.calls).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'download-progress' } }])

    ipc.emit('download-progress', { percentage: 50 })
    ipc.emit('twitter-log', { message: 'not mine' })
    expect(seen).toEqual([{ event: 'download-progress', payload: { percentage: 50 }, id: expect.any(Number) }])

    await unlisten()
    await unlisten()
    ipc.emit('download-progress', { percentage: 60 })
    expect(seen).toHaveLength(1)
    expect(ipc.listenerCount()).toBe(0)
    expect(ipc.argsOf('plugin:event|unlisten')).toEqual([{ event: 'download-progress', eventId: 41 }])
  })

  it('rejects and registers nothing when the acknowledgement is refused', async () => {
    ipc.refuse('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL')
    await expect(listen('twitter-log', () => {})).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    )
    expect(ipc.listenerCount()).toBe(0)
  })

  it('unlisten never rejects, also when the core fails to release', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    ipc.refuse('plugin:event|unlisten', 'gone')
    const unlisten = await listen('e', () => {})
    await expect(unlisten()).resolves.toBeUndefined()
    expect(ipc.listenerCount()).toBe(0)
    expect(warn).toHaveBeenCalled()
  })

  it('is released by an abort signal: before, during and after the acknowledgement', async () => {
    const handler = vi.fn()

    const early = new AbortController()
    early.abort()
    await listen('e', handler, { signal: early.signal })
    expect(ipc.calls).toEqual([])

    let acknowledge!: (id: number) => void
    ipc.reply('plugin:event|listen', () => new Promise<number>((resolve) => (acknowledge = resolve)))
    const pending = new AbortController()
    const listening = listen('e', handler, { signal: pending.signal })
    await vi.waitFor(() => expect(acknowledge).toBeTypeOf('function'))
    pending.abort()
    acknowledge(7)
    await listening
    expect(ipc.listenerCount()).toBe(0)
    expect(ipc.argsOf('plugin:event|unlisten')).toEqual([{ event: 'e', eventId: 7 }])

    ipc.reply('plugin:event|listen', () => 8)
    const later = new AbortController()
    await listen('e', handler, { signal: later.signal })
    expect(ipc.listenerCount('e')).toBe(1)
    later.abort()
    await vi.waitFor(() => expect(ipc.argsOf('plugin:event|unlisten')).toHaveLength(2))
    expect(ipc.listenerCount()).toBe(0)
    ipc.emit('e', 1)
    expect(handler).not.toHaveBeenCalled()
  })
})

describe('once', () => {
  it('delivers the next event only and then releases the listener', async () => {
    const handler = vi.fn()
    await once('lumdra-ready', handler)
    ipc.emit('lumdra-ready', 'a')
    ipc.emit('lumdra-ready', 'b')
    expect(handler).toHaveBeenCalledTimes(1)
    expect(handler).toHaveBeenCalledWith({ event: 'lumdra-ready', payload: 'a', id: expect.any(Number) })
    await vi.waitFor(() =>
      expect(ipc.argsOf('plugin:event|unlisten')).toEqual([{ event: 'lumdra-ready', eventId: 41 }]),
    )
    expect(ipc.listenerCount()).toBe(0)
  })
})
