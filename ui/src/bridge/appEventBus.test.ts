import { describe, expect, it, vi } from 'vitest'
import { AppEventBus } from './appEventBus'

describe('app event bus', () => {
  it('calls listeners synchronously in registration order with every value', () => {
    const bus = new AppEventBus()
    const calls: string[] = []
    bus.on('e', (a, b) => calls.push(`first ${a} ${b}`))
    bus.on('e', (a) => calls.push(`second ${a}`))
    bus.on('other', () => calls.push('other'))
    bus.emit('e', 1, 2)
    calls.push('after emit')
    expect(calls).toEqual(['first 1 2', 'second 1', 'after emit'])
  })

  it('logs a failing listener and still runs the next', () => {
    const bus = new AppEventBus()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const boom = new Error('boom')
    const next = vi.fn()
    bus.on('task-stats-update', () => {
      throw boom
    })
    bus.on('task-stats-update', next)
    bus.emit('task-stats-update', { total: 1 })
    expect(next).toHaveBeenCalledWith({ total: 1 })
    expect(error).toHaveBeenCalledWith('事件回调执行失败 [task-stats-update]:', boom)
    error.mockRestore()
  })

  it('off removes only the first registration of a listener', () => {
    const bus = new AppEventBus()
    const listener = vi.fn()
    bus.on('e', listener)
    bus.on('e', listener)
    bus.off('e', listener)
    bus.off('e', () => {})
    bus.off('missing', listener)
    bus.emit('e')
    expect(listener).toHaveBeenCalledTimes(1)
    expect(bus.getStats()).toEqual({ e: 1 })
  })

  it('once runs a single time, keeps its place in the order, and can be removed before it fires', () => {
    const bus = new AppEventBus()
    const calls: string[] = []
    bus.on('e', () => calls.push('a'))
    bus.once('e', () => calls.push('once'))
    bus.on('e', () => calls.push('b'))
    bus.emit('e')
    bus.emit('e')
    expect(calls).toEqual(['a', 'once', 'b', 'a', 'b'])

    const dropped = vi.fn()
    bus.once('f', dropped)
    bus.off('f', dropped)
    bus.emit('f')
    expect(dropped).not.toHaveBeenCalled()
  })

  it('a listener removed during an emit still gets that emit; added ones wait for the next', () => {
    const bus = new AppEventBus()
    const calls: string[] = []
    const late = () => calls.push('late')
    const second = () => calls.push('second')
    bus.on('e', () => {
      calls.push('first')
      bus.off('e', second)
      bus.on('e', late)
    })
    bus.on('e', second)
    bus.emit('e')
    bus.emit('e')
    expect(calls).toEqual(['first', 'second', 'first', 'late'])
  })

  it('counts listeners per event and clears them all', () => {
    const bus = new AppEventBus()
    bus.on('a', () => {})
    bus.on('a', () => {})
    bus.once('b', () => {})
    expect(bus.getStats()).toEqual({ a: 2, b: 1 })
    bus.clear()
    expect(bus.getStats()).toEqual({})
  })
})
