import { afterEach, describe, expect, it, vi } from 'vitest'
import { dispatchWindowEvent } from './appEvents'
import { appEventBus } from './appEventBus'

afterEach(() => appEventBus.clear())

describe('the UI event map', () => {
  it('the page bus carries the task counters to their listeners', () => {
    const seen = vi.fn()
    appEventBus.on('task-stats-update', (record) => seen(record.total, record.success))
    appEventBus.emit('task-stats-update', { success: 2, warning: 0, error: 1, total: 3, processing: 0, pending: 0 })
    expect(seen).toHaveBeenCalledWith(3, 2)
  })

  it('a name outside the map does not compile', () => {
    // @ts-expect-error: not an event of the page bus
    expect(() => appEventBus.emit('no-such-event')).not.toThrow()
  })

  it('a window event arrives with its detail', () => {
    const seen: string[] = []
    const listener = (event: WindowEventMap['lumdra:update-available']) => seen.push(event.detail.version)
    window.addEventListener('lumdra:update-available', listener)
    dispatchWindowEvent('lumdra:update-available', { version: '3.3.0', currentVersion: '3.2.0', date: null, body: '' })
    window.removeEventListener('lumdra:update-available', listener)
    expect(seen).toEqual(['3.3.0'])
  })
})
