import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { runAiStep } from './aiText'
import { effectivePrompt, fillPrompt, FALLBACK_PROMPT, freshTemplateList } from './promptTemplates'

describe('prompt filling', () => {
  it('replaces every parameter, the link trimmed', () => {
    const filled = fillPrompt('{资源标题}|{resourceLink}|{资源标题}|{fileList}', { title: 'T$1', fileList: ['a', 'b'], link: '  https://s/1  ' })
    expect(filled).toBe('T$1|https://s/1|T$1|1.a\n2.b')
  })

  it('numbers at most fifty names', () => {
    const names = Array.from({ length: 120 }, (_, index) => `f${index}`)
    const lines = fillPrompt('{资源文件列表}', { title: 't', fileList: names }).split('\n')
    expect(lines).toHaveLength(50)
    expect(lines[49]).toBe('50.f49')
  })

  it.each([
    ['an empty current template', [{ ...freshTemplateList(1)[0], content: '  ' }], 'default', FALLBACK_PROMPT],
    ['an unknown active id', [{ ...freshTemplateList(1)[0], content: ' mine ' }], 'gone', 'mine'],
    ['no template at all', [], 'default', FALLBACK_PROMPT],
  ])('falls back for %s', (_, list, active, expected) => {
    expect(effectivePrompt(list, active)).toBe(expected)
  })
})

describe('AI text step', () => {
  let ipc: RecordingIpc
  beforeEach(() => {
    ipc = installRecordingIpc()
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
    uninstallRecordingIpc()
  })

  const input = (fields: Partial<Parameters<typeof runAiStep>[0]> = {}) => ({
    result: { title: ' Movies ', files: [{ file_name: ' a.mkv ' }, { name: 'b.mkv' }, { file_name: '' }] },
    shareLink: ' https://pan.example/s/1 ',
    apiKey: ' key ',
    model: 'deepseek-v4-pro',
    prompt: '{资源标题}:{资源文件列表}:{资源链接}',
    ...fields,
  })

  it('sends the filled prompt with the result files and answers the text', async () => {
    ipc.reply('generate_ai_content', () => ({ success: true, content: 'TEXT', message: '' }))
    const output = await runAiStep(input())
    expect(output).toEqual({ ok: true, content: 'TEXT', rawContent: 'TEXT', updatedShareLink: 'https://pan.example/s/1' })
    expect(ipc.argsOf('generate_ai_content')).toEqual([
      { resourceTitle: 'Movies', fileList: ['a.mkv', 'b.mkv'], prompt: ' Movies :1.a.mkv\n2.b.mkv:https://pan.example/s/1', apiKey: 'key', model: 'deepseek-v4-pro' },
    ])
  })

  it('refuses an empty key without calling the core', async () => {
    expect(await runAiStep(input({ apiKey: '  ' }))).toEqual({ ok: false, error: '请先输入当前模型 API 密钥', errorCode: 'MISSING_API_KEY' })
    expect(ipc.calls).toHaveLength(0)
  })

  it('gives up after 30 s with 请求超时 and ignores the late answer', async () => {
    ipc.reply('generate_ai_content', () => new Promise(() => {}))
    const pending = runAiStep(input())
    await vi.advanceTimersByTimeAsync(30_000)
    expect(await pending).toMatchObject({ ok: false, error: '请求超时', errorCode: 'TIMEOUT' })
  })

  it('takes the file list from the link drive, and the re-shared link into the prompt', async () => {
    ipc.reply('generate_ai_content', () => ({ success: false, content: null, message: '' }))
    const adopted: string[] = []
    const drive = {
      reshareForeignLink: async () => 'https://pan.example/s/mine',
      fileListForAi: async (link: string) => [`from ${link}`],
    }
    const output = await runAiStep(input({ drive, onShareLink: (link) => adopted.push(link) }))
    expect(output).toEqual({ ok: false, error: 'AI 文案生成失败', errorCode: 'UNKNOWN', updatedShareLink: 'https://pan.example/s/mine' })
    expect(adopted).toEqual(['https://pan.example/s/mine'])
    expect(ipc.argsOf('generate_ai_content')[0].fileList).toEqual(['from https://pan.example/s/mine'])
  })

  it.each([
    [{ message: '文件夹 共 23 个项目' }, [...Array.from({ length: 10 }, (_, i) => `精选内容${i + 1}`), '和其他13个文件']],
    [{ message: '无法读取' }, ['多个精选资源文件']],
    [{ items: ['x', { title: 'y' }] }, ['x', 'y']],
    [{}, ['资源文件包包含多个精选内容']],
  ])('derives the names of a result without files %j', async (result, names) => {
    ipc.reply('generate_ai_content', () => ({ success: true, content: 'ok', message: '' }))
    await runAiStep(input({ result, drive: { fileListForAi: async () => { throw new Error('no cookie') } } }))
    expect(ipc.argsOf('generate_ai_content')[0]).toMatchObject({ resourceTitle: '分享资源', fileList: names })
  })

  it.each([
    ['Connection refused', 'AI文案生成失败: 网络连接失败，请检查代理设置和网络连接'],
    ['read timeout', 'AI文案生成失败: AI服务超时，请稍后重试'],
    ['bad API reply', 'AI文案生成失败: API调用失败，请检查API密钥是否正确'],
  ])('explains a refused call %j', async (error, message) => {
    ipc.refuse('generate_ai_content', new Error(error))
    expect(await runAiStep(input())).toMatchObject({ ok: false, error: message })
  })

  it('calls the window timers as plain functions, as a browser requires', async () => {
    vi.useRealTimers()
    const real = { set: globalThis.setTimeout, clear: globalThis.clearTimeout }
    // A browser's timers throw "Illegal invocation" when called as a method of another object.
    function guarded<T extends (...args: never[]) => unknown>(fn: T) {
      return function (this: unknown, ...args: Parameters<T>) {
        if (this !== undefined && this !== globalThis) throw new TypeError('Illegal invocation')
        return fn.apply(globalThis, args)
      }
    }
    vi.stubGlobal('setTimeout', guarded(real.set))
    vi.stubGlobal('clearTimeout', guarded(real.clear))
    try {
      ipc.reply('generate_ai_content', () => ({ success: true, content: 'TEXT', message: 'AI文案生成成功' }))
      expect(await runAiStep(input())).toMatchObject({ ok: true, content: 'TEXT' })
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it.each([
    ['an empty text', { success: true, content: '', message: 'AI文案生成成功', fallback: false }, { ok: false, error: 'AI 返回了空文案' }],
    ['no text at all', { success: true, content: null, message: 'AI文案生成成功', fallback: false }, { ok: false, error: 'AI 返回了空文案' }],
    [
      'the canned copy',
      { success: true, content: '本次分享的资源是「Movies」', message: '网络连接失败，使用备用文案', fallback: true },
      { ok: true, content: '本次分享的资源是「Movies」', fallback: true, notice: '网络连接失败，使用备用文案' },
    ],
  ])('answers %s for what it is', async (_case, reply, output) => {
    ipc.reply('generate_ai_content', () => reply)
    const answer = await runAiStep(input())
    expect(answer).toMatchObject(output)
    if (!reply.fallback) expect(answer.fallback).toBeUndefined()
  })

  it('a stop ends the step at once and its late answer is ignored', async () => {
    let answer: (value: unknown) => void = () => {}
    ipc.reply('generate_ai_content', () => new Promise((done) => (answer = done)))
    const controller = new AbortController()
    const pending = runAiStep(input({ signal: controller.signal }))
    await vi.advanceTimersByTimeAsync(1_000)
    controller.abort()
    expect(await pending).toMatchObject({ ok: false, cancelled: true, error: '已取消' })
    answer({ success: true, content: 'late', message: '' })
    expect(vi.getTimerCount()).toBe(0)
  })
})
