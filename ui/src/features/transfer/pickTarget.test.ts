// The link pages' target folder picked in the drive browser: a drive button
// opens the browser under the page's title, a folder chosen there becomes the
// target and the task list comes back.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { ConfigService } from '../../config/ConfigService'
import { installMemoryFs } from '../../config/testing/memoryFs'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import LinkConvertPage from '../link-convert/LinkConvertPage.vue'
import FileTransferPage from './FileTransferPage.vue'

let s: FakeDriveSession
let config: ConfigService
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  vi.useFakeTimers()
  localStorage.clear()
  s = startFakeDrives()
  installMemoryFs(s.ipc)
  setActivePinia(createPinia())
  config = new ConfigService({ storage: localStorage })
  await config.waitForInitialization()
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  s.quark.addNodes('u1', '0', [{ name: '收藏', children: [] }])
  await config.saveSlotCredentials('quark', 1, s.cookie, { name: '甲' })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  DiskServiceFactory.resetInstanceForTests()
  resetConfigServiceForTests()
  document.body.innerHTML = ''
  stopFakeDrives()
  vi.useRealTimers()
})

async function settle(ms = 0): Promise<void> {
  for (let round = 0; round < 6; round++) {
    await flushPromises()
    await vi.advanceTimersByTimeAsync(ms)
  }
}

describe.each([
  ['file transfer', FileTransferPage as Component, '选择转存文件夹'],
  ['link conversion', LinkConvertPage as Component, '选择转存位置'],
])('the %s page', (_name, page, title) => {
  it('opens the drive browser from a drive button and takes the folder chosen there', async () => {
    wrapper = mount(page, { attachTo: document.body })
    await settle()
    expect(wrapper.find('.file-browser-card__title').exists()).toBe(false)

    await wrapper.find('.folder-selector__drive[data-drive="quark"]').trigger('click')
    await settle(300)
    expect(wrapper.find('.file-browser-card__title').text()).toBe(title)
    const folder = wrapper.findAll('.file-browser__row').find((row) => row.find('.file-browser__name').text() === '收藏')!
    await folder.trigger('click')
    await settle(300)

    expect(wrapper.find('.file-browser-card__title').exists()).toBe(false)
    expect((wrapper.find('.folder-selector__path').element as HTMLInputElement).value).toBe('/收藏')
  })
})
