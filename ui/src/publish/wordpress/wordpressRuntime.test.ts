import { describe, expect, it, vi } from 'vitest'
import { createWordPressRuntime, SITE_EXAMPLE, type WordPressClient, type WordPressRuntimeState } from './wordpressRuntime'

function setup(config: Record<string, unknown>, pick: File | null = null) {
  const state: WordPressRuntimeState = {
    wordpressConfig: { siteUrl: 'https://blog.test', username: 'u', appPassword: 'p', ...config },
    availableCategories: [],
    isLoadingCategories: false,
    isLoadingForumTags: false,
    isLoadingForumPlates: false,
    isTestingConnection: false,
    isTestingMediaUpload: false,
    connectionTestResult: null,
  }
  const client = {
    testWordPressConnection: vi.fn(async () => ({ success: true, message: '连接成功！用户: u' })),
    testWordPressMediaUploadWithFile: vi.fn(async () => ({ success: true, message: 'ok', mediaUrl: 'https://blog.test/a.png' })),
    getWordPressCategories: vi.fn(async () => [{ id: 3, name: '影视', slug: 'tv', count: 2 }]),
    getWordPressForumTags: vi.fn(async () => []),
    getWordPressForumPlates: vi.fn(async () => []),
  } satisfies WordPressClient
  const warnings: string[] = []
  const runtime = createWordPressRuntime({
    state,
    client,
    notify: { success: () => {}, warning: (text) => warnings.push(text), error: () => {} },
    pickImage: async () => pick,
  })
  return { state, client, warnings, runtime }
}

describe('the WordPress dialog', () => {
  it('an address without a protocol gives the protocol message as a warning and as the test result', async () => {
    const { state, client, warnings, runtime } = setup({ siteUrl: 'blog.test' })
    await runtime.testWordPressConnection()
    const message = `WordPress 站点地址必须包含协议，例如 ${SITE_EXAMPLE}`
    expect(warnings).toEqual([message])
    expect(state.connectionTestResult).toEqual({ success: false, message })
    expect(client.testWordPressConnection).not.toHaveBeenCalled()
  })

  it('an incomplete connection is a failed test result without a request', async () => {
    const { state, client, runtime } = setup({ appPassword: '' })
    await runtime.testWordPressConnection()
    expect(state.connectionTestResult).toEqual({ success: false, message: '请先填写完整的 WordPress 连接信息' })
    expect(client.testWordPressConnection).not.toHaveBeenCalled()
  })

  it('cached categories are shown without a request; after a connection change they are fetched again', async () => {
    const { state, client, runtime } = setup({ categories: [{ id: 1, name: '缓存' }] })
    await runtime.loadCategories()
    expect(state.availableCategories).toEqual([{ id: 1, name: '缓存', count: 0 }])
    expect(client.getWordPressCategories).not.toHaveBeenCalled()

    vi.spyOn(console, 'log').mockImplementation(() => {})
    runtime.handleWordPressConnectionChanged()
    await runtime.loadCategories()
    expect(client.getWordPressCategories).toHaveBeenCalledTimes(1)
    expect(state.availableCategories).toEqual([{ id: 3, name: '影视', count: 2 }])
    expect(state.wordpressConfig.categories).toEqual([{ id: 3, name: '影视', count: 2 }])
  })

  it('a cancelled media pick leaves the previous result', async () => {
    const { state, client, runtime } = setup({})
    await runtime.testWordPressConnection()
    const before = state.connectionTestResult
    await runtime.testWordPressMediaUpload()
    expect(state.connectionTestResult).toBe(before)
    expect(client.testWordPressMediaUploadWithFile).not.toHaveBeenCalled()
  })
})
