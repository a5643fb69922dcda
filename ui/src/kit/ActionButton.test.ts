import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, reactive, ref } from 'vue'
import ActionButton from './ActionButton.vue'
import type { RunControlsView } from './runControlsView'

type Props = Record<string, unknown>

function state(values: Partial<Record<keyof RunControlsView, boolean | number>>): RunControlsView {
  return reactive({
    isRunning: false,
    isScanning: false,
    isExecuting: false,
    isPaused: false,
    hasScanned: false,
    taskCount: 0,
    ...values,
  }) as RunControlsView
}

function view(props: Props) {
  const wrapper = mount(ActionButton, { props })
  const execute = wrapper.find('.action-button__execute')
  const indicator = wrapper.find('.action-button__indicator')
  const pause = wrapper.find('.action-button__pause')
  const stop = wrapper.find('.action-button__stop')
  const glyph = (el: typeof execute) => el.find('i').classes().join(' ')
  return {
    wrapper,
    form: execute.exists() ? 'execute' : indicator.exists() ? 'indicator' : 'controls',
    label: execute.exists() ? execute.text() : indicator.exists() ? indicator.text() : '',
    icon: execute.exists() ? glyph(execute) : indicator.exists() ? glyph(indicator) : '',
    pause: pause.exists() ? { label: pause.text(), icon: glyph(pause) } : null,
    stop: stop.exists() ? stop.text() : null,
  }
}

describe('ActionButton forms', () => {
  it.each<[string, Props, string, string, string]>([
    ['idle offers the scan', {}, 'execute', '开始扫描', 'fa-magnifying-glass'],
    ['no scanning: execute text and icon', { supportsScanning: false }, 'execute', '开始执行', 'fa-play'],
    ['empty scan text: execute', { scanText: '' }, 'execute', '开始执行', 'fa-play'],
    ['scanned 0 tasks: execute text and icon', { hasScanned: true, taskCount: 0 }, 'execute', '开始执行', 'fa-play'],
    ['scanned tasks: rocket', { hasScanned: true, taskCount: 4, executeText: '开始重命名' }, 'execute', '开始重命名', 'fa-rocket'],
    ['custom execute icon', { supportsScanning: false, executeIcon: 'fa-solid fa-share' }, 'execute', '开始执行', 'fa-share'],
    ['scanning, not running', { isScanning: true }, 'execute', '扫描中...', 'fa-spinner'],
    ['executing, not running', { isExecuting: true, hasScanned: true, taskCount: 2 }, 'execute', '执行中...', 'fa-rocket'],
    ['task state paused: indicator', { taskState: state({ isRunning: true, isExecuting: true, isPaused: true }) }, 'indicator', '已暂停', 'fa-gear'],
    ['task state scanning: indicator', { taskState: state({ isRunning: true, isScanning: true }) }, 'indicator', '扫描中...', 'fa-spinner'],
    ['task state executing: indicator', { taskState: state({ isRunning: true, isExecuting: true }) }, 'indicator', '执行中...', 'fa-gear'],
    [
      'props with indicator mode: task count',
      { indicatorMode: true, isRunning: true, hasScanned: true, taskCount: 3 },
      'indicator',
      '处理中 (3个任务)',
      'fa-circle-check',
    ],
    ['indicator, nothing else known', { indicatorMode: true, isRunning: true }, 'indicator', '运行中...', 'fa-circle-check'],
  ])('%s', (_name, props, form, label, icon) => {
    const v = view(props)
    expect(v.form).toBe(form)
    expect(v.label).toBe(label)
    expect(v.icon).toContain(icon)
  })

  it('a task state with indicator mode false shows the run controls', () => {
    const v = view({ taskState: state({ isRunning: true, isExecuting: true }), indicatorMode: false })
    expect(v.form).toBe('controls')
    expect(v.pause).toEqual({ label: '暂停执行', icon: expect.stringContaining('fa-spinner') })
    expect(v.stop).toBe('停止')
  })

  it.each<[string, Props, { label: string; icon: string } | null, string | null]>([
    ['executing', { isRunning: true, isExecuting: true }, { label: '暂停执行', icon: 'fa-spinner' }, '停止'],
    ['scanning', { isRunning: true, isScanning: true }, { label: '暂停扫描', icon: 'fa-magnifying-glass' }, '停止'],
    ['paused', { isRunning: true, isExecuting: true, isPaused: true, resumeText: '继续' }, { label: '继续', icon: 'fa-play' }, '停止'],
    ['neither', { isRunning: true, pauseText: '暂停一下' }, { label: '暂停一下', icon: 'fa-spinner' }, '停止'],
    ['no pause', { isRunning: true, isExecuting: true, supportsPause: false }, null, '停止'],
    ['no stop', { isRunning: true, isExecuting: true, supportsStop: false }, { label: '暂停执行', icon: 'fa-spinner' }, null],
  ])('run controls while %s', (_name, props, pause, stop) => {
    const v = view(props)
    expect(v.form).toBe('controls')
    if (pause) expect(v.pause).toEqual({ label: pause.label, icon: expect.stringContaining(pause.icon) })
    else expect(v.pause).toBeNull()
    expect(v.stop).toBe(stop)
  })

  it('reads refs of a task state and follows its changes', async () => {
    const isRunning = ref(false)
    const isExecuting = ref(false)
    const taskState: RunControlsView = {
      isRunning,
      isExecuting,
      isScanning: ref(false),
      isPaused: ref(false),
      hasScanned: ref(true),
      taskCount: ref(5),
    }
    const wrapper = mount(ActionButton, { props: { taskState } })
    expect(wrapper.find('.action-button__execute').text()).toBe('开始执行')
    isRunning.value = true
    isExecuting.value = true
    await nextTick()
    expect(wrapper.find('.action-button__indicator').text()).toBe('执行中...')
  })
})

describe('ActionButton events', () => {
  it('emits execute from the idle button, not when disabled, scanning or executing', async () => {
    const cases: [Props, number][] = [
      [{}, 1],
      [{ disabled: true }, 0],
      [{ isScanning: true }, 0],
      [{ isExecuting: true }, 0],
    ]
    for (const [props, count] of cases) {
      const wrapper = mount(ActionButton, { props })
      await wrapper.find('.action-button__execute').trigger('click')
      expect(wrapper.emitted('execute')?.length ?? 0).toBe(count)
    }
  })

  it('pause, resume and stop; disabled does not affect the run controls', async () => {
    const running = mount(ActionButton, { props: { isRunning: true, isExecuting: true, disabled: true } })
    await running.find('.action-button__pause').trigger('click')
    await running.find('.action-button__stop').trigger('click')
    expect(running.emitted()).toMatchObject({ pause: [[]], stop: [[]] })
    expect(running.find('.action-button__stop').attributes('title')).toBe('停止任务')

    const paused = mount(ActionButton, { props: { isRunning: true, isExecuting: true, isPaused: true } })
    await paused.find('.action-button__pause').trigger('click')
    expect(paused.emitted('resume')).toEqual([[]])
    expect(paused.emitted('pause')).toBeUndefined()
  })

  it('every click on stop is a stop, a double click on it too; the tail of a double click on the execute that came back starts nothing', async () => {
    const wrapper = mount(ActionButton, { props: { supportsPause: false } })
    const click = (selector: string, detail: number) => wrapper.find(selector).element.dispatchEvent(new MouseEvent('click', { detail, bubbles: true }))
    click('.action-button__execute', 1)
    await wrapper.setProps({ isRunning: true, isExecuting: true })
    // A fast second click of a series begun on execute, then a click of its own and a key press.
    click('.action-button__stop', 2)
    click('.action-button__stop', 1)
    click('.action-button__stop', 0)
    expect(wrapper.emitted('stop')).toHaveLength(3)
    click('.action-button__stop', 2)
    expect(wrapper.emitted('stop')).toHaveLength(4)
    await wrapper.setProps({ isRunning: false, isExecuting: false })
    click('.action-button__execute', 2)
    expect(wrapper.emitted('execute')).toHaveLength(1)
    click('.action-button__execute', 1)
    expect(wrapper.emitted('execute')).toHaveLength(2)
  })

  it.each<[string, number, number, boolean]>([
    ['a click on the left half puts the stop at the right end', 1, 30, false],
    ['a click on the right half puts it at the left end', 1, 170, true],
    ['a key press keeps it at the right end', 0, 0, false],
  ])('%s, away from the pointer that started the run', async (_name, detail, clientX, stopFirst) => {
    const wrapper = mount(ActionButton, { props: { supportsPause: false } })
    const execute = wrapper.find('.action-button__execute').element as HTMLElement
    execute.getBoundingClientRect = () => ({ left: 0, top: 0, right: 200, bottom: 44, width: 200, height: 44, x: 0, y: 0, toJSON: () => ({}) })
    execute.dispatchEvent(new MouseEvent('click', { detail, clientX, bubbles: true }))
    await wrapper.setProps({ isRunning: true, isExecuting: true })
    expect(wrapper.find('.action-button__controls').classes().includes('action-button__controls--stop-first')).toBe(stopFirst)
  })

  it('the status indicator is not interactive', async () => {
    const wrapper = mount(ActionButton, { props: { taskState: state({ isRunning: true, isExecuting: true }) } })
    expect(wrapper.find('button').exists()).toBe(false)
    await wrapper.find('.action-button__indicator').trigger('click')
    expect(Object.keys(wrapper.emitted()).filter((e) => e !== 'click')).toEqual([])
  })
})
