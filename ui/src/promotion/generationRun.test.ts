import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { overrideEndpoints } from '../bridge/endpoints'
import { installConfigService, resetConfigServiceForTests } from '../config/access'
import { MemoryConfig } from '../config/testing/memoryConfig'
import { PROMOTION_FOLDER } from '../drives/promotionContract'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../drives/testing/fakeDrive'
import { createGenerationRun, PUBLISH_RESULT, type GenerationRunDeps } from './generationRun'
import { PUBLISH_END } from './publishRuntime'
import { workspaceState } from './testing/workspaceState'
import type { PromotionWorkspace } from './workspace'

let s: FakeDriveSession
let config: MemoryConfig
const PNG = 'iVBORw0KGgo='

function workspace(patch: Partial<PromotionWorkspace> = {}): PromotionWorkspace {
  return workspaceState({
    watermarkText: '资源站/公众号',
    selectedModel: 'gemini-2.5-flash',
    generatedContent: 'old text',
    generatedAiContent: 'old',
    ...patch,
  })
}

interface Harness {
  state: PromotionWorkspace
  events: unknown[][]
  errors: string[]
  steps: string[]
  persisted: string[]
  controller: AbortController
  deps: GenerationRunDeps
}

function harness(state: PromotionWorkspace, overrides: Partial<GenerationRunDeps> = {}): Harness {
  const h = { state, events: [], errors: [], steps: [], persisted: [], controller: new AbortController() } as unknown as Harness
  h.deps = {
    state,
    runState: {
      startExecuting: () => h.steps.push('executing'),
      finishTask: () => h.steps.push('finished'),
      getAbortSignal: () => h.controller.signal,
    },
    notify: { error: (text) => h.errors.push(text) },
    emit: (event, ...args) => h.events.push([event, ...args]),
    validateLink: async () => ({ isValid: true }),
    ensureSignedIn: async () => true,
    cookieOf: () => s.cookie,
    edgeConfig: () => ({ browser_type: 'edge' }),
    persistShareLink: (link) => h.persisted.push(link),
    prompt: () => '写一段 {资源标题}',
    publish: async () => {
      h.steps.push('publish')
      return { ok: true, aborted: false }
    },
    copyText: async () => {},
    tick: async () => {},
    ...overrides,
  }
  return h
}

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig()
  installConfigService(config)
  config.signIn('quark', 1, s.cookie)
})
afterEach(() => {
  resetConfigServiceForTests()
  stopFakeDrives()
})

const painted = (args: Record<string, unknown>) => ({
  success: true,
  message: '图片生成成功',
  image_path: '/app/generated_images/folder_view_1.png',
  image_base64: PNG,
  title: '合集',
  files: [{ file_name: 'a.mp4' }],
  image_info: String(args.theme),
})

describe('the picture step on a Quark link', () => {
  it('paints the own share as it is, with the pass code and the watermark on two lines', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }], passcode: 'abcd' })
    s.ipc.reply('generate_promotion_image', painted)
    const h = harness(workspace({ shareLink: ` ${s.quark.shareUrl(share)}?pwd=abcd ` }))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)

    expect(s.ipc.argsOf('generate_promotion_image')).toEqual([
      {
        shareLink: `${s.quark.shareUrl(share)}?pwd=abcd`,
        extractCode: 'abcd',
        enableWatermark: true,
        watermarkText: '资源站\n公众号',
        theme: 'win10',
        cookie: s.cookie,
        edgeConfig: { browser_type: 'edge' },
      },
    ])
    expect(h.state.generationResult).toMatchObject({ success: true, imagePath: '/app/generated_images/folder_view_1.png', imageBase64: PNG })
    expect(h.state.imageBase64).toBe(PNG)
    expect(h.persisted).toEqual([])
    expect(h.events).toEqual([[PUBLISH_END, 1], [PUBLISH_RESULT]])
  })

  it("a new run drops the note of the last stopped publish run, even one refused at once", async () => {
    const h = harness(workspace({ shareLink: '', publishNote: '已停止：WordPress 已发布；Twitter 未发布' }))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(h.state.publishNote).toBe('')
  })

  it('converts a foreign share into the promotion folder first and adopts the new link at once', async () => {
    const share = s.quark.addShare({ title: '别人的', items: [{ name: 'b.mp4', size: 10 }] })
    const converted: [string, string][] = []
    const mine = `${s.quark.config.web}/s/mine0000001`
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }), {
      convert: async (_drive, _cookie, link, target) => {
        converted.push([link, target])
        return { success: true, shareUrl: mine }
      },
    })
    s.ipc.reply('generate_promotion_image', (args) => {
      // The link field already shows the new link while the picture is made.
      expect(h.state.shareLink).toBe(mine)
      return painted(args)
    })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(s.quark.find('u1', PROMOTION_FOLDER)).toBeDefined()
    expect(converted).toEqual([[s.quark.shareUrl(share), PROMOTION_FOLDER]])
    expect(h.persisted).toEqual([mine])
    expect(s.ipc.argsOf('generate_promotion_image')[0]).toMatchObject({ shareLink: mine, extractCode: '' })
  })

  it.each([
    ['a conversion without a result', undefined, '夸克链接转换失败：未获得新分享链接'],
    ['a failed conversion', { success: false, error: '转存失败' }, '转存失败'],
    ['a conversion without a link', { success: true }, '夸克链接转换失败'],
  ])('fails on %s without a picture call', async (_case, answer, text) => {
    const share = s.quark.addShare({ title: '别人的', items: [{ name: 'b.mp4', size: 10 }] })
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }), { convert: async () => answer })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(h.errors).toEqual([`Generation failed: ${text}`])
    expect(s.ipc.argsOf('generate_promotion_image')).toEqual([])
    expect(h.events).toEqual([[PUBLISH_END, 1]])
  })

  it.each([
    ['Connection refused (os error 111)', '无法连接到图片生成服务，请检查后端是否启动'],
    ['request timeout', '生成超时，请稍后重试'],
    ['Cookie 无效', 'Cookie无效或已过期，请重新配置'],
    ['分享链接不存在', '分享链接无效或已失效'],
    ['磁盘已满', '磁盘已满'],
  ])('shows a rejection "%s" in the failure toast', async (rejection, shown) => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.refuse('generate_promotion_image', rejection)
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }))
    await createGenerationRun(h.deps).generateImage()
    expect(h.errors).toEqual([`Generation failed: 生成失败: ${shown}`])
    expect(h.state.generationResult).toBeNull()
  })

  it('a stop while the core paints discards its success: no result, no AI, no publishing', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const ai = vi.fn()
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, enableAutoPublish: true, apiKey: 'k' }))
    h.state.publishPlatforms.weibo = true
    h.deps.publish = ai
    s.ipc.reply('generate_ai_content', ai)
    s.ipc.reply('generate_promotion_image', (args) => {
      h.controller.abort()
      return painted(args)
    })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(h.errors).toEqual(['Generation failed: 已取消'])
    expect(h.state.generationResult).toBeNull()
    expect(h.state.imageBase64).toBe('')
    expect(ai).not.toHaveBeenCalled()
    expect(h.state.isGenerating).toBe(false)
  })

  it('a stop is the step\'s finish note, never an error note or an error line', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const notes: string[] = []
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }), { onNote: (entry) => void notes.push(`${entry.type} ${entry.message}`) })
    const logged = vi.spyOn(console, 'error')
    s.ipc.reply('generate_promotion_image', (args) => (h.controller.abort(), painted(args)))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(notes).toEqual(['prepare picture step', 'finish 已取消'])
    expect(logged).not.toHaveBeenCalled()
    expect(h.errors).toEqual(['Generation failed: 已取消'])
  })

  it('a stopped run whose picture comes after the next run began leaves that run alone', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }))
    let controller = new AbortController()
    h.deps.runState.getAbortSignal = () => controller.signal
    const paints: ((value: unknown) => void)[] = []
    s.ipc.reply('generate_promotion_image', (args) => new Promise((done) => paints.push(() => done(painted(args)))))
    const run = createGenerationRun(h.deps)
    const first = run.generateImage()
    await vi.waitFor(() => expect(paints).toHaveLength(1))
    controller.abort()
    controller = new AbortController()
    const second = run.generateImage()
    await vi.waitFor(() => expect(paints).toHaveLength(2))
    paints[0](undefined)
    expect(await first).toBe(false)
    // The first run's end neither clears the second run's mark nor speaks over it.
    expect(h.state.isGenerating).toBe(true)
    expect(h.errors).toEqual([])
    paints[1](undefined)
    expect(await second).toBe(true)
    expect(h.state.isGenerating).toBe(false)
    expect(h.state.imageBase64).toBe(PNG)
  })

  it('a stop before the call sends nothing', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }))
    h.controller.abort()
    await createGenerationRun(h.deps).generateImage()
    expect(s.ipc.argsOf('generate_promotion_image')).toEqual([])
    expect(h.errors).toEqual(['Generation failed: 已取消'])
  })

  it.each(['validateLink', 'ensureSignedIn'] as const)(
    'a stop during %s ends the run there: no picture, no publishing, and the run state is left to what comes next',
    async (step) => {
      const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
      const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAutoPublish: true }), {
        // The stop clears the run state's controller, as the page's stop does.
        runState: { startExecuting: () => h.steps.push('executing'), finishTask: () => h.steps.push('finished'), getAbortSignal: () => (live ? h.controller.signal : null) },
      })
      let live = true
      h.state.publishPlatforms.wordpress = true
      const stop = () => {
        h.controller.abort()
        live = false
      }
      if (step === 'validateLink') {
        h.deps.validateLink = async () => (stop(), { isValid: true })
      } else {
        h.deps.ensureSignedIn = async () => (stop(), true)
        h.state.shareLink = `${s.baidu.shareUrl(s.baidu.addShare({ pwd: 'ab12', items: [{ name: 'a.mp4', size: 1 }] }))}?pwd=ab12`
      }
      s.ipc.reply('generate_promotion_image', painted)
      s.ipc.reply('generate_baidu_promotion_image', painted)
      expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
      expect(s.ipc.calls.map((call) => call.cmd).filter((cmd) => cmd.includes('promotion_image'))).toEqual([])
      expect(h.steps).toEqual(['executing'])
      expect(h.errors).toEqual(['Generation failed: 已取消'])
    },
  )
})

describe('checks before a run', () => {
  it.each([
    ['an empty link', { shareLink: '  ' }, 'Please complete required inputs'],
    ['both switches off', { shareLink: 'https://pan.quark.cn/s/abc', enableWatermark: false, enableAiContent: false }, 'Please complete required inputs'],
    ['a link of no drive', { shareLink: 'https://example.com/s/abc' }, 'Please enter a valid Quark/Baidu share link'],
  ])('refuses %s with a toast and finishes the run state', async (_case, patch, text) => {
    const h = harness(workspace(patch))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(h.errors).toEqual([text])
    expect(h.steps).toEqual(['executing', 'finished'])
    expect(s.ipc.calls.filter((call) => !call.cmd.startsWith('plugin:'))).toEqual([])
  })

  it('refuses a link the validation finds invalid, and goes on when the validation itself fails', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const link = s.quark.shareUrl(share)
    const refused = harness(workspace({ shareLink: link }), { validateLink: async () => ({ isValid: false, message: '已过期' }) })
    await createGenerationRun(refused.deps).generateImage()
    expect(refused.errors).toEqual(['Invalid share link: 已过期'])
    const silent = harness(workspace({ shareLink: link }), { validateLink: async () => ({ isValid: false }) })
    await createGenerationRun(silent.deps).generateImage()
    expect(silent.errors).toEqual(['Invalid share link: Unknown validation error'])

    vi.spyOn(console, 'warn').mockImplementation(() => {})
    s.ipc.reply('generate_promotion_image', painted)
    const broken = harness(workspace({ shareLink: link }), {
      validateLink: async () => {
        throw new Error('not loaded')
      },
    })
    expect(await createGenerationRun(broken.deps).generateImage()).toBe(true)
  })

  it('a Baidu link without a pass code fails before any request', async () => {
    const validated: string[] = []
    const h = harness(workspace({ shareLink: `${s.baidu.config.web}/s/1abcdef` }), {
      validateLink: async (link) => (validated.push(link), { isValid: true }),
    })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(h.errors).toEqual(['Generation failed: 百度网盘分享链接必须包含提取码（?pwd=xxxx）'])
    expect(validated).toEqual([])
    expect(s.baidu.requests).toEqual([])
    expect(s.ipc.calls.filter((call) => !call.cmd.startsWith('plugin:'))).toEqual([])
  })

  it("a link on the Baidu drive's second host name is a Baidu link, read and painted on its main host", async () => {
    // The fakes' endpoints are reset after each test.
    overrideEndpoints({ roles: { baidu_pan_yun: 'http://yun.localhost:9' } })
    const share = s.baidu.addShare({ pwd: 'ab12', items: [{ name: 'a.mp4', size: 1 }, { name: 'b.mp4', size: 2 }] })
    config.signIn('baidu', 1, s.baiduUser.cookie, { userInfo: { name: 'me', uk: String(s.baiduUser.uk) } })
    const main = `${s.baidu.shareUrl(share)}?pwd=ab12`
    const second = main.replace(new URL(main).origin, 'http://yun.localhost:9')
    s.ipc.reply('generate_baidu_promotion_image', () => ({ success: true, image_path: '/p.png', image_base64: PNG }))
    const h = harness(workspace({ shareLink: second, selectedTheme: 'native_baidu' }), { cookieOf: () => s.baiduUser.cookie })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(h.errors).toEqual([])
    expect(s.ipc.argsOf('generate_baidu_promotion_image')[0]).toMatchObject({ shareLink: main, extractCode: 'ab12', files: ['a.mp4', 'b.mp4'] })
  })

  it('a Baidu link asks for the Baidu sign-in; a refusal stops before any parse', async () => {
    const signIns: string[] = []
    const h = harness(workspace({ shareLink: `${s.baidu.config.web}/s/1abcdef?pwd=1234` }), {
      ensureSignedIn: async (drive, reason) => {
        signIns.push(`${drive.id}:${reason}`)
        return false
      },
    })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(signIns).toEqual(['baidu:推广图'])
    expect(h.errors).toEqual(['已取消：解析百度分享需要登录百度网盘'])
  })
})

describe('text-only runs and what follows the picture', () => {
  it('with the picture off reads the share for the AI and calls no picture command', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }, { name: 'b.mp4', size: 10 }] })
    s.ipc.reply('get_enhanced_file_list_for_ai', () => ['a.mp4', 'b.mp4'])
    s.ipc.reply('generate_ai_content', () => ({ success: true, content: '好资源', message: '' }))
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableWatermark: false, enableAiContent: true, apiKey: ' key ' }))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(s.ipc.argsOf('generate_promotion_image')).toEqual([])
    expect(h.state.generationResult).toMatchObject({ success: true, message: 'AI content generation ready', files: [{ name: 'a.mp4' }, { name: 'b.mp4' }] })
    expect(s.ipc.argsOf('get_enhanced_file_list_for_ai')).toEqual([{ shareLink: s.quark.shareUrl(share), cookie: s.cookie }])
    expect(s.ipc.argsOf('generate_ai_content')[0]).toMatchObject({ apiKey: 'key', fileList: ['a.mp4', 'b.mp4'] })
    expect(h.state.generatedContent).toBe('好资源')
    expect(h.state.generatedAiContent).toBe('好资源')
  })

  it('runs picture, AI text and publishing in order and reports the outcome', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    const order: string[] = []
    s.ipc.reply('generate_promotion_image', (args) => (order.push('picture'), painted(args)))
    s.ipc.reply('generate_ai_content', () => (order.push('ai'), { success: true, content: '文案', message: '' }))
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, apiKey: 'k', enableAutoPublish: true }), {
      publish: async () => (order.push('publish'), { ok: false, aborted: false }),
    })
    h.state.publishPlatforms.twitter = true
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(order).toEqual(['picture', 'ai', 'publish'])
    expect(h.events).toEqual([[PUBLISH_RESULT, { ok: false, aborted: false }]])
  })

  it('an AI failure shows its toast, empties the text and the run goes on', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', painted)
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, apiKey: '' }))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(h.errors).toEqual(['请先输入当前模型 API 密钥'])
    expect(s.ipc.argsOf('generate_ai_content')).toEqual([])
    expect(h.state.generatedContent).toBe('')
  })

  it.each([
    ['AI文案生成失败: 网络', { success: false, message: 'Image generation failed because AI content generation encountered an error', aiError: 'AI文案生成失败: 网络' }],
    ['disk full', { success: false, message: 'Generation pipeline error: disk full' }],
  ])('an unexpected error "%s" becomes the failed result', async (text, result) => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', painted)
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share) }), {
      tick: async () => {
        throw new Error(text)
      },
    })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(false)
    expect(h.state.generationResult).toEqual(result)
    expect(h.events).toEqual([[PUBLISH_END, 1]])
  })
})

describe('a stop and a fallback during the AI step', () => {
  it('a stop while the AI answers ends the run with its cancel toast: no text, no copy, no publishing, even when the answer comes later', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', painted)
    let answer: (value: unknown) => void = () => {}
    s.ipc.reply('generate_ai_content', () => new Promise((done) => (answer = done)))
    const copied: string[] = []
    const published: (AbortSignal | undefined)[] = []
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, apiKey: 'k', enableAutoPublish: true }), {
      copyText: async (text) => void copied.push(text),
      publish: async (signal) => {
        published.push(signal)
        return { ok: true, aborted: false }
      },
    })
    h.state.publishPlatforms.wordpress = true
    // The page's run state: a stop aborts the signal and forgets it.
    let controller: AbortController | null = h.controller
    h.deps.runState.getAbortSignal = () => controller?.signal ?? null
    const run = createGenerationRun(h.deps).generateImage()
    await vi.waitFor(() => expect(h.state.isGeneratingAiContent).toBe(true))
    controller.abort()
    controller = null
    expect(await run).toBe(false)
    expect(h.state.isGeneratingAiContent).toBe(false)
    answer({ success: true, content: '迟到的文案', message: 'AI文案生成成功', fallback: false })
    await new Promise((done) => setTimeout(done, 10))
    expect(h.state.generatedContent).toBe('')
    expect(copied).toEqual([])
    expect(published).toEqual([])
    expect(h.events).toEqual([])
    expect(h.errors).toEqual(['Generation failed: 已取消'])
  })

  it('hands the run its own signal to the publishing', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', painted)
    const published: (AbortSignal | undefined)[] = []
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAutoPublish: true }), {
      publish: async (signal) => (published.push(signal), { ok: true, aborted: false }),
    })
    h.state.publishPlatforms.wordpress = true
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(published).toEqual([h.controller.signal])
  })

  it('shows the canned copy as such: a warning naming it, a mark on the text, no clipboard, no automatic publishing', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', painted)
    const canned = '本次分享的资源是「合集」，这是一个非常优质的资源合集！'
    s.ipc.reply('generate_ai_content', () => ({ success: true, content: canned, message: '网络连接失败，使用备用文案', fallback: true }))
    const copied: string[] = []
    const warnings: string[] = []
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, apiKey: 'k', enableAutoPublish: true }), {
      copyText: async (text) => void copied.push(text),
      notify: { error: (text) => h.errors.push(text), warning: (text) => warnings.push(text) },
    })
    h.state.publishPlatforms.wordpress = true
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(h.state.generatedContent).toBe(canned)
    expect(h.state.aiFallbackText).toBe(canned)
    expect(warnings).toEqual(['网络连接失败，使用备用文案', 'AI 文案为备用文案，未自动发布，请确认后手动发布'])
    expect(h.errors).toEqual([])
    expect(copied).toEqual([])
    expect(h.steps).not.toContain('publish')
    expect(h.events).toEqual([[PUBLISH_END, 1], [PUBLISH_RESULT]])
  })

  it('an empty answer is a failure with its own words', async () => {
    const share = s.quark.addOwnShare('u1', { title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
    s.ipc.reply('generate_promotion_image', painted)
    s.ipc.reply('generate_ai_content', () => ({ success: true, content: '', message: 'AI文案生成成功', fallback: false }))
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, apiKey: 'k' }))
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(h.errors).toEqual(['AI 返回了空文案'])
  })
})

describe('the AI text of a foreign Baidu share', () => {
  it('a text-only run re-shares it into the promotion folder and the field shows the new link', async () => {
    const share = s.baidu.addShare({ pwd: 'ab12', items: [{ name: '合集', children: [{ name: 'x.mp4', size: 1 }] }] })
    config.signIn('baidu', 1, s.baiduUser.cookie, { userInfo: { name: 'me', uk: String(s.baiduUser.uk) } })
    const converted: [string, string][] = []
    const mine = `${s.baidu.config.web}/s/1mine?pwd=zz99`
    s.ipc.reply('generate_ai_content', () => ({ success: true, content: '文案', message: '' }))
    const link = `${s.baidu.shareUrl(share)}?pwd=ab12`
    const h = harness(workspace({ shareLink: link, enableWatermark: false, enableAiContent: true, apiKey: 'k' }), {
      cookieOf: (drive) => (drive.id === 'baidu' ? s.baiduUser.cookie : s.cookie),
      userOf: (drive) => config.getActiveSlotCredentials(drive.id)?.userInfo ?? undefined,
      convert: async (_drive, _cookie, from, target) => {
        converted.push([from, target])
        return { success: true, shareUrl: mine }
      },
    })
    expect(await createGenerationRun(h.deps).generateImage()).toBe(true)
    expect(converted).toEqual([[link, PROMOTION_FOLDER]])
    expect(h.state.shareLink).toBe(mine)
    expect(h.persisted).toEqual([mine])
  })
})

describe('an account switch while a run is under way', () => {
  // The page's wiring: both read the active slot whenever they are asked.
  const activeSlot = (overrides: Partial<GenerationRunDeps> = {}): Partial<GenerationRunDeps> => ({
    cookieOf: (drive) => config.getActiveSlotCredentials(drive.id)?.cookie || '',
    userOf: (drive) => config.getActiveSlotCredentials(drive.id)?.userInfo ?? undefined,
    aiTimers: { set: setTimeout, clear: clearTimeout },
    ...overrides,
  })

  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('a Quark run keeps slot A for the re-share, the picture and the AI file list after a switch to slot B while the core paints', async () => {
    const other = '__pus=u2; __kp=k2'
    s.quark.addUser('u2')
    config.signIn('quark', 2, other)
    const share = s.quark.addShare({ title: '别人的合集', items: [{ name: 'a.mp4', size: 10 }, { name: 'b.mp4', size: 20 }] })
    s.ipc.reply('generate_promotion_image', (args) => {
      // The user switches to slot B a second into the painting, which takes five.
      setTimeout(() => config.switchSlot('quark', 2), 1_000)
      return new Promise((done) => setTimeout(() => done(painted(args)), 5_000))
    })
    s.ipc.reply('get_enhanced_file_list_for_ai', () => ['a.mp4', 'b.mp4'])
    s.ipc.reply('generate_ai_content', () => ({ success: true, content: '文案', message: '' }))
    const h = harness(workspace({ shareLink: s.quark.shareUrl(share), enableAiContent: true, apiKey: 'k' }), activeSlot())

    const run = createGenerationRun(h.deps).generateImage()
    await vi.advanceTimersByTimeAsync(5_000)
    expect(await run).toBe(true)

    expect(config.getActiveSlotId('quark')).toBe(2)
    // The share was saved into slot A's drive and shared again from there.
    const saved = (user: string) => {
      const folder = s.quark.find(user, PROMOTION_FOLDER)
      return folder ? s.quark.children(user, folder.fid).map((node) => node.file_name) : undefined
    }
    expect(saved('u1')).toEqual(['a.mp4', 'b.mp4'])
    expect(saved('u2')).toBeUndefined()
    const picture = s.ipc.argsOf('generate_promotion_image')
    expect(picture).toHaveLength(1)
    expect(picture[0].cookie).toBe(s.cookie)
    expect(picture[0].shareLink).not.toBe(s.quark.shareUrl(share))
    expect(s.ipc.argsOf('get_enhanced_file_list_for_ai')).toEqual([{ shareLink: picture[0].shareLink, cookie: s.cookie }])
    expect(s.ipc.argsOf('generate_ai_content')[0]).toMatchObject({ fileList: ['a.mp4', 'b.mp4'] })
  })

  it('a Baidu run re-shares from slot A after a switch to slot B, the owner of the share, while the share is read', async () => {
    const b = s.baidu.addUser('u2')
    config.signIn('baidu', 1, s.baiduUser.cookie, { userInfo: { name: 'u1', uk: String(s.baiduUser.uk) } })
    config.signIn('baidu', 2, b.cookie, { userInfo: { name: 'u2', uk: String(b.uk) } })
    const share = s.baidu.addOwnShare(b, { pwd: 'ab12', items: [{ name: '合集', children: [{ name: 'x.mp4', size: 1 }] }] })
    const link = `${s.baidu.shareUrl(share)}?pwd=ab12`
    // The switch lands with the first request of the run: the share parse.
    const handle = s.baidu.handle.bind(s.baidu)
    vi.spyOn(s.baidu, 'handle').mockImplementation((request) => {
      config.switchSlot('baidu', 2)
      return handle(request)
    })
    s.ipc.reply('generate_ai_content', () => ({ success: true, content: '文案', message: '' }))
    const h = harness(workspace({ shareLink: link, enableWatermark: false, enableAiContent: true, apiKey: 'k' }), activeSlot({ prompt: () => '{资源标题} {资源链接}' }))

    const run = createGenerationRun(h.deps).generateImage()
    await vi.runAllTimersAsync()
    expect(await run).toBe(true)

    expect(config.getActiveSlotId('baidu')).toBe(2)
    // Slot A does not own the share, so it was saved into A's drive and shared again from there.
    expect(s.baidu.names(s.baiduUser.uk, PROMOTION_FOLDER)).toEqual(['合集'])
    expect(s.baidu.find(b.uk, PROMOTION_FOLDER)).toBeUndefined()
    expect(h.state.shareLink).not.toBe(link)
    expect(h.persisted).toEqual([h.state.shareLink])
    expect(s.ipc.argsOf('generate_ai_content').map((args) => args.prompt)).toEqual([`合集 ${h.state.shareLink}`])
  })
})
