import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPlatformPublisher, type PlatformConfig, type PublishReply, type SitePublishers } from './platformPublish'
import { createPublishRuntime, PUBLISH_PAUSE_MS, type PlatformKey } from './publishRuntime'
import { storeReplacement, withReplacement, replacementProblem, type ReplacementStore } from './replacePicture'
import { workspaceState } from './testing/workspaceState'
import type { PromotionWorkspace } from './workspace'

type Call = { platform: string; at: number; args: Record<string, unknown> }

function workspace(patch: Partial<PromotionWorkspace> = {}): PromotionWorkspace {
  return workspaceState({
    shareLink: ' https://pan.quark.cn/s/abc ',
    enableAiContent: true,
    generatedContent: ' 编辑后的文案 ',
    generatedAiContent: '原始文案',
    generationResult: {
      success: true,
      message: '',
      title: '【精选】合集',
      imagePath: '/pics/a.png',
      files: [{ name: 'a.mp4' }, { name: 'b.mp4' }],
    },
    imageBase64: 'iVBOR',
    ...patch,
  })
}

function setup(state: PromotionWorkspace, configs: Partial<Record<PlatformKey, PlatformConfig>> = {}, replies: Partial<Record<string, PublishReply>> = {}) {
  const calls: Call[] = []
  const notices: string[] = []
  const record = (platform: string) => async (args: never) => {
    calls.push({ platform, at: Date.now(), args: args as Record<string, unknown> })
    return replies[platform] ?? { success: true }
  }
  const publishers: SitePublishers = {
    wordpress: async (settings, data) => {
      calls.push({ platform: 'wordpress', at: Date.now(), args: { settings, ...data } })
      return (replies.wordpress as never) ?? { success: true, postId: 1, url: 'https://site/p/1', message: '文章发布成功！' }
    },
    xiaohongshu: record('xiaohongshu'),
    weibo: record('weibo'),
    twitter: record('twitter'),
    tieba: record('tieba'),
    bilibili: record('bilibili'),
    resourceContent: (names) => `<ul>${names.join(',')}</ul>`,
  }
  const publisher = createPlatformPublisher({
    state,
    platformConfig: (key) => configs[key] ?? {},
    wordpressConfig: () => ({ siteUrl: 'https://site', username: 'u', appPassword: 'p', selectedForumTagIds: ['3', 'x'], selectedForumPlateId: '' }),
    selectedCategoryId: () => '12',
    edgeConfig: () => ({ browser_type: 'edge' }),
    watermarkText: () => '水印',
    notify: { success: (t) => notices.push(`ok ${t}`), error: (t) => notices.push(`error ${t}`) },
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    publishers,
  })
  return { calls, notices, publisher }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('a publish run over the chosen platforms', () => {
  it('publishes WordPress, 小红书 and Bilibili in that order, pausing 3 s after each success only', async () => {
    const state = workspace()
    const { calls, publisher } = setup(state, {}, { xiaohongshu: { success: false, message: '未登录' } })
    const alerts: string[] = []
    const runtime = createPublishRuntime({
      publish: (key) => publisher.executePlatformPublish(key),
      cancel: () => {},
      alert: (name, message) => alerts.push(`${name}: ${message}`),
      emit: () => {},
    })
    const outcome = runtime.run((key) => ['wordpress', 'xiaohongshu', 'bilibili'].includes(key))
    await vi.runAllTimersAsync()
    expect(await outcome).toEqual({ ok: false, aborted: false })
    expect(calls.map((call) => [call.platform, call.at])).toEqual([
      ['wordpress', 0],
      ['xiaohongshu', PUBLISH_PAUSE_MS],
      ['bilibili', PUBLISH_PAUSE_MS],
    ])
    expect(alerts).toEqual(['小红书: 未登录'])
  })

  it('a stop during the Twitter step sends its cancel, starts nothing after it and ends aborted', async () => {
    const state = workspace()
    let release: (reply: PublishReply) => void = () => {}
    const { publisher } = setup(state)
    const cancels: string[] = []
    const started: string[] = []
    const runtime = createPublishRuntime({
      publish: (key) => {
        started.push(key)
        // As the Twitter step answers a stop: a rejection with its reply's words.
        if (key === 'twitter') return new Promise((_, reject) => (release = (reply) => reject(new Error(reply.message))))
        return publisher.executePlatformPublish(key)
      },
      cancel: (key) => {
        cancels.push(key)
        release({ success: false, message: '已取消' })
      },
      alert: (name) => alerts.push(name),
      emit: () => {},
    })
    const alerts: string[] = []
    const outcome = runtime.run(() => true)
    await vi.advanceTimersByTimeAsync(PUBLISH_PAUSE_MS)
    expect(started).toEqual(['wordpress', 'twitter'])
    await runtime.abort()
    await vi.runAllTimersAsync()
    expect(await outcome).toEqual({
      ok: false,
      aborted: true,
      note: '已停止：WordPress 已发布；Twitter：已取消；小红书 未发布；微博 未发布；贴吧 未发布；Bilibili 未发布',
      published: ['wordpress'],
    })
    expect(cancels).toEqual(['twitter'])
    expect(started).toEqual(['wordpress', 'twitter'])
    // The stopped step is no failure to alert.
    expect(alerts).toEqual([])
  })
})

describe('what each platform receives', () => {
  it('WordPress: the untouched AI text, the picture data, the category and tag ids as numbers', async () => {
    const { calls, publisher } = setup(workspace())
    await publisher.executePlatformPublish('wordpress')
    expect(calls[0].args).toMatchObject({
      settings: { siteUrl: 'https://site', username: 'u', appPassword: 'p' },
      title: '【精选】合集',
      aiContent: '原始文案',
      resourceContent: '<ul>a.mp4,b.mp4</ul>',
      shareLink: 'https://pan.quark.cn/s/abc',
      imageBase64: 'iVBOR',
      categoryId: 12,
      forumTagIds: [3],
      watermarkText: '水印',
    })
    expect(calls[0].args.forumPlateId).toBeUndefined()
  })

  it('Twitter without the AI block sends no AI part; with the title block its text begins with the title', async () => {
    const bare = setup(workspace(), { twitter: { contentBlocks: ['image'] } })
    await bare.publisher.executePlatformPublish('twitter')
    expect(bare.calls[0].args).toMatchObject({ text: '', mediaFiles: ['/pics/a.png'] })
    const titled = setup(workspace(), { twitter: { contentBlocks: ['title', 'aiContent', 'resourceLink'] } })
    await titled.publisher.executePlatformPublish('twitter')
    expect(titled.calls[0].args.text).toBe('【精选】合集\n编辑后的文案\n🔗 分享链接：https://pan.quark.cn/s/abc')
    expect(titled.calls[0].args.contentBlocks).toEqual([
      { type: 'title', label: '标题', content: '【精选】合集' },
      { type: 'aiContent', label: 'AI 文案', content: '编辑后的文案' },
      { type: 'shareLink', label: '🔗 分享链接', content: '🔗：https://pan.quark.cn/s/abc' },
    ])
  })

  it('Weibo with the link and list blocks ends with the download address and the numbered names', async () => {
    const { calls, publisher } = setup(workspace(), { weibo: { contentBlocks: ['aiContent', 'resourceLink', 'resourceList'] } })
    await publisher.executePlatformPublish('weibo')
    expect(calls[0].args.content).toBe('编辑后的文案\n下载地址：https://pan.quark.cn/s/abc\n资源列表：\n1. a.mp4\n2. b.mp4')
    expect((calls[0].args.contentBlocks as { type: string; content: string }[]).find((block) => block.type === 'shareLink')?.content).toBe(
      '下载地址：https://pan.quark.cn/s/abc',
    )
  })

  it('小红书 sends the AI text, then the list and the link blocks, never a title block', async () => {
    const { calls, publisher } = setup(workspace(), { xiaohongshu: { contentBlocks: ['title', 'aiContent', 'resourceLink', 'resourceList'] } })
    await publisher.executePlatformPublish('xiaohongshu')
    expect((calls[0].args.contentBlocks as { type: string }[]).map((block) => block.type)).toEqual(['aiContent', 'resourceList', 'shareLink'])
    expect(calls[0].args).toMatchObject({ images: ['/pics/a.png'], tags: [], resourceList: ['a.mp4', 'b.mp4'], enableShareLink: true })
  })

  it('Tieba publishes to each named forum in order with a pause between, and counts them', async () => {
    const { calls, notices, publisher } = setup(workspace(), { tieba: { forumName: '甲吧、 、乙吧' } }, { tieba: { success: true } })
    const done = publisher.executePlatformPublish('tieba')
    await vi.runAllTimersAsync()
    expect(await done).toMatchObject({ ok: true, message: '批量发布完成，共处理 2 个吧' })
    expect(calls.map((call) => [call.args.forumName, call.at])).toEqual([
      ['甲吧', 0],
      ['乙吧', PUBLISH_PAUSE_MS],
    ])
    expect(notices).toEqual(['ok [1/2] 甲吧 发布成功', 'ok [2/2] 乙吧 发布成功'])
  })

  it('a stop between forums sends no next forum and says how many were published', async () => {
    const stop = new AbortController()
    const { calls, publisher } = setup(workspace(), { tieba: { forumName: '甲吧、乙吧、丙吧' } }, { tieba: { success: true } })
    const rejected = expect(publisher.executePlatformPublish('tieba', stop.signal)).rejects.toThrow('贴吧 已发布 1/3')
    await vi.advanceTimersByTimeAsync(1000)
    stop.abort()
    await vi.runAllTimersAsync()
    await rejected
    expect(calls.map((call) => call.args.forumName)).toEqual(['甲吧'])
  })

  it('a stop while a forum is posted names that forum and what its step said in the note', async () => {
    const stop = new AbortController()
    const maybeSent = '已停止，但发布按钮已点击，内容可能已经发出，请到网站确认后再决定是否重新发布'
    const site = createPlatformPublisher({
      state: workspace(),
      platformConfig: () => ({ forumName: '甲吧、乙吧' }),
      wordpressConfig: () => ({ siteUrl: '', username: '', appPassword: '' }),
      selectedCategoryId: () => '',
      edgeConfig: () => ({}),
      watermarkText: () => '',
      notify: { success: () => {}, error: () => {} },
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      publishers: {
        ...({} as SitePublishers),
        tieba: async () => {
          stop.abort()
          return { success: false, message: maybeSent }
        },
      },
    })
    const rejected = expect(site.executePlatformPublish('tieba', stop.signal)).rejects.toThrow(`贴吧 已发布 0/2（甲吧：${maybeSent}）`)
    await vi.runAllTimersAsync()
    await rejected
  })

  it.each<[string, PlatformKey, Partial<PromotionWorkspace>, PlatformConfig, string]>([
    ['no picture path', 'xiaohongshu', { generationResult: { success: true, message: '', title: 't' } }, {}, '小红书发布需要图片，请先生成推广图片'],
    ['no text', 'weibo', { generatedContent: ' ', generatedAiContent: '' }, {}, '请先生成 AI 文案或手动输入微博文案'],
    ['no forum', 'tieba', {}, { forumName: ' 、 ' }, '请先填写要发布的贴吧名称'],
    ['no picture yet', 'bilibili', { generationResult: null }, {}, '请先生成推广图片（Bilibili）'],
    ['no picture data', 'wordpress', { imageBase64: '' }, {}, 'WordPress发布需要图片数据，请先生成推广图片'],
  ])('refuses to publish with %s', async (_case, key, patch, config, message) => {
    const { calls, publisher } = setup(workspace(patch), { [key]: config })
    await expect(publisher.executePlatformPublish(key)).rejects.toThrow(message)
    expect(calls).toEqual([])
  })

  it('Tieba after a text-only run publishes without a picture', async () => {
    const { calls, publisher } = setup(workspace({ generationResult: { success: true, message: '', title: 't' } }), { tieba: { forumName: '甲吧' } })
    await publisher.executePlatformPublish('tieba')
    expect(calls[0].args.imagePaths).toEqual([])
  })
})

describe('替换图片', () => {
  const store = (written: Map<string, Uint8Array>): ReplacementStore => ({
    appFolder: async () => '/app',
    join: async (...parts) => parts.join('/'),
    mkdir: async () => undefined,
    write: async (path, bytes) => void written.set(path, bytes),
    now: () => 42,
  })

  it('writes the picture to a file, so a platform that uploads a path publishes the picture the user sees', async () => {
    const written = new Map<string, Uint8Array>()
    const address = 'data:image/jpeg;base64,/9j/AA=='
    const path = await storeReplacement(address, 'image/jpeg', store(written))
    expect(path).toBe('/app/generated_images/replaced_42.jpg')
    expect([...written.get(path)!]).toEqual([0xff, 0xd8, 0xff, 0x00])

    const state = workspace()
    state.generationResult = withReplacement(state.generationResult!, address, path)
    state.imageBase64 = '/9j/AA=='
    const { calls, publisher } = setup(state)
    await publisher.executePlatformPublish('xiaohongshu')
    await publisher.executePlatformPublish('wordpress')
    expect(calls.map((call) => call.args.images ?? call.args.imageBase64)).toEqual([[path], '/9j/AA=='])
  })

  it.each([
    [{ size: 6 * 1024 * 1024, type: 'image/png' }, '图片文件大小不能超过 5MB'],
    [{ size: 4 * 1024 * 1024, type: 'image/png' }, undefined],
    [{ size: 10, type: 'text/plain' }, '请选择有效的图片文件'],
  ])('checks the chosen file %j', (file, problem) => {
    expect(replacementProblem(file)).toBe(problem)
  })
})
