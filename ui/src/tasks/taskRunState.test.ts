import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import ActionButton from '../kit/ActionButton.vue'
import { TaskRunState } from './taskRunState'
import { parseXunleiCredential } from '../drives/xunlei/credentialText'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function executingPaused(): TaskRunState {
  const state = new TaskRunState()
  state.startExecuting()
  expect(state.pauseExecution()).toBe(true)
  return state
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

describe('the pause point', () => {
  it('holds a worker while paused and lets it go on a resume', async () => {
    const state = executingPaused()
    let passed = false
    void state.checkPausePoint().then(() => (passed = true))
    await vi.advanceTimersByTimeAsync(1000)
    expect(passed).toBe(false)
    expect(state.resumeExecution()).toBe(true)
    await settle()
    expect(passed).toBe(true)
  })

  it('is released at once by a stop, which aborts the signal the worker holds', async () => {
    const state = executingPaused()
    const signal = state.getAbortSignal()!
    let passed = false
    void state.checkPausePoint().then(() => (passed = true))
    await vi.advanceTimersByTimeAsync(250)
    expect(state.stopTask()).toBe(true)
    await settle()
    expect(passed).toBe(true)
    expect(signal.aborted).toBe(true)
    expect(state.isAborted()).toBe(false)
    expect(state.state).toMatchObject({ isRunning: false, isPaused: false, taskCount: 0 })
  })

  it('does not hold a worker when nothing is paused', async () => {
    const state = new TaskRunState()
    state.startExecuting()
    await expect(state.checkPausePoint()).resolves.toBeUndefined()
  })

  it('stretches an interruptible delay by the pause and ends it on a stop', async () => {
    const state = new TaskRunState()
    state.startExecuting()
    let finished = false
    void state.interruptibleDelay(1000).then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(300)
    state.pauseExecution()
    await vi.advanceTimersByTimeAsync(5000)
    expect(finished).toBe(false)
    state.stopTask()
    await settle()
    expect(finished).toBe(true)
  })
})

describe('run transitions', () => {
  it('keeps the scanning controller when execution starts, so one stop aborts both', () => {
    const state = new TaskRunState()
    state.startScanning()
    const signal = state.getAbortSignal()
    state.startExecuting()
    expect(state.getAbortSignal()).toBe(signal)
    state.stopTask()
    expect(signal?.aborted).toBe(true)
  })

  it('refuses to stop or pause when nothing runs, and to pause without pause support', () => {
    const state = new TaskRunState()
    expect(state.stopTask()).toBe(false)
    expect(state.pauseExecution()).toBe(false)
    const noPause = new TaskRunState({ supportsPause: false })
    noPause.startExecuting()
    expect(noPause.pauseExecution()).toBe(false)
    expect(noPause.canPause).toBe(false)
  })

  it('tells a run that finished on its own from one that was stopped, until the next starts', () => {
    const state = new TaskRunState()
    expect(state.lastRunFinished).toBe(false)
    state.startExecuting()
    expect(state.lastRunFinished).toBe(false)
    state.finishTask()
    expect(state.lastRunFinished).toBe(true)
    state.startExecuting()
    state.stopTask()
    // The stopped run's own end follows its stop.
    state.finishTask()
    expect(state.lastRunFinished).toBe(false)
    state.startScanning()
    state.startExecuting()
    state.finishTask()
    expect(state.lastRunFinished).toBe(true)
  })

  it('finishes without aborting and reports every transition', () => {
    const seen: boolean[] = []
    const state = new TaskRunState({ onStateChange: (snapshot) => seen.push(snapshot.isRunning) })
    state.startScanning()
    state.finishScanning(4)
    expect(state.state).toMatchObject({ hasScanned: true, taskCount: 4, isScanning: false })
    state.startExecuting()
    const signal = state.getAbortSignal()!
    state.incrementCompleted()
    state.incrementFailed()
    expect([state.progress, state.successRate]).toEqual([25, 50])
    state.finishTask()
    expect(signal.aborted).toBe(false)
    expect(state.state).toMatchObject({ hasScanned: false, taskCount: 0, completedCount: 0 })
    expect(seen).toEqual([true, false, true, true, true, false])
  })

  it('keeps the counts after a finish without auto-reset, and skips scanning when unsupported', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const state = new TaskRunState({ autoResetAfterComplete: false, supportsScanning: false, initialTaskCount: 3 })
    state.startScanning()
    expect(log).toHaveBeenCalledWith('当前任务不支持扫描阶段')
    expect(state.isScanning).toBe(false)
    state.startExecuting()
    state.incrementCompleted()
    state.finishTask()
    expect(state.state).toMatchObject({ completedCount: 1, taskCount: 3 })
    state.resetState()
    expect(state.state).toMatchObject({ completedCount: 0, taskCount: 3 })
    log.mockRestore()
  })

  it('fails withAbortSignal without a controller', () => {
    expect(() => new TaskRunState().withAbortSignal(() => 1)).toThrow('No abort signal available')
  })
})

describe('createStandardLoop', () => {
  it('runs the items in order with the delay between them and stops before the next item on a stop', async () => {
    const state = new TaskRunState()
    state.startExecuting()
    const done: string[] = []
    const progress: string[] = []
    const loop = state.createStandardLoop(
      ['a', 'b', 'c', 'd'],
      (item) => {
        done.push(item)
        if (item === 'b') state.stopTask()
        return item.toUpperCase()
      },
      { delayMs: 500, onProgress: (n, total) => progress.push(`${n}/${total}`) },
    )
    await vi.advanceTimersByTimeAsync(500)
    await expect(loop).resolves.toEqual(['A', 'B'])
    expect(done).toEqual(['a', 'b'])
    expect(progress).toEqual(['1/4', '2/4'])
  })
})

describe('the run controls', () => {
  it('follow a run state through its transitions', async () => {
    const state = new TaskRunState()
    const button = mount(ActionButton, { props: { taskState: state } })
    expect(button.text()).toContain('开始扫描')
    state.startScanning()
    await nextTick()
    expect(button.text()).toContain('扫描中...')
    state.startExecuting()
    state.pauseExecution()
    await nextTick()
    expect(button.text()).toContain('已暂停')
    state.stopTask()
    await nextTick()
    expect(button.text()).toContain('开始扫描')
    button.unmount()
  })
})

describe('parseXunleiCredential', () => {
  it.each([
    ['{"accessToken":"a","refreshToken":"r","deviceId":"d","userId":42}', { accessToken: 'a', deviceId: 'd', refreshToken: 'r', userId: '42' }],
    ['{"accessToken":"a"}', { accessToken: 'a', deviceId: '', refreshToken: '', userId: '' }],
    ['not json', { accessToken: '', deviceId: '', refreshToken: '', userId: '' }],
    ['[1]', { accessToken: '', deviceId: '', refreshToken: '', userId: '' }],
    [undefined, { accessToken: '', deviceId: '', refreshToken: '', userId: '' }],
  ])('reads %s', (text, credential) => expect(parseXunleiCredential(text)).toEqual(credential))
})
