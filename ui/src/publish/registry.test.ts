import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { createPlatformPublisher } from '../promotion/platformPublish'
import { workspaceState } from '../promotion/testing/workspaceState'
import { PLATFORM_ORDER, publishSites, type PlatformKey } from '.'

let ipc: RecordingIpc

beforeEach(() => {
  ipc = installRecordingIpc()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

function publisher() {
  const state = workspaceState({
    shareLink: 'https://pan.example/s/abc',
    generatedContent: '文案',
    generationResult: { success: true, message: '', title: '合集', imagePath: '/pics/a.png', files: [{ name: 'a.mp4' }] },
    imageBase64: 'iVBOR',
  })
  return createPlatformPublisher({
    state,
    platformConfig: () => ({ forumName: '甲吧' }),
    wordpressConfig: () => ({ siteUrl: 'https://site', username: 'u', appPassword: 'p' }),
    selectedCategoryId: () => '',
    edgeConfig: () => ({ port: 9222 }),
    watermarkText: () => '',
    notify: { success: () => {}, error: () => {} },
    wait: async () => {},
  })
}

describe('the publishing site registry', () => {
  it('holds a module for every site of the publishing order, in that order', () => {
    expect(publishSites().map((site) => [site.key, site.name])).toEqual(PLATFORM_ORDER.map(({ key, name }) => [key, name]))
  })

  it.each<[PlatformKey, string, string[]]>([
    ['twitter', 'twitter_post_tweet', ['twitter_cancel_publish']],
    ['xiaohongshu', 'xiaohongshu_post_note', ['browser_automation_stop']],
    ['weibo', 'weibo_post_weibo', ['browser_automation_stop']],
    ['tieba', 'tieba_post_thread', ['browser_automation_stop']],
    ['bilibili', 'bilibili_post_article', ['browser_automation_stop']],
  ])('%s publishes with %s and cancels with its own command', async (key, post, cancel) => {
    ipc.reply(post, () => ({ success: true }))
    const { executePlatformPublish, cancelPlatformPublish } = publisher()
    await expect(executePlatformPublish(key)).resolves.toMatchObject({ ok: true, platform: key })
    expect(ipc.calls.map((call) => call.cmd)).toEqual([post])
    expect(ipc.argsOf(post)[0]).toMatchObject({ edgeConfig: { port: 9222 } })
    await cancelPlatformPublish(key)
    expect(ipc.calls.slice(1).map((call) => call.cmd)).toEqual(cancel)
  })

  it('a failing cancel is logged, not thrown; WordPress sends none', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    ipc.refuse('browser_automation_stop', new Error('no browser'))
    const { cancelPlatformPublish } = publisher()
    await expect(cancelPlatformPublish('weibo')).resolves.toBeUndefined()
    await cancelPlatformPublish('wordpress')
    expect(ipc.calls.map((call) => call.cmd)).toEqual(['browser_automation_stop'])
    expect(console.warn).toHaveBeenCalled()
  })
})
