import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { recordNotices } from '../tasks/testing/notices'
import { csvTemplate } from './templates'
import UnifiedImporter from './UnifiedImporter.vue'

let ipc: RecordingIpc

beforeEach(() => {
  ipc = installRecordingIpc()
  recordNotices()
})

afterEach(() => uninstallRecordingIpc())

async function pick(wrapper: ReturnType<typeof mount>, file: File): Promise<void> {
  const input = wrapper.find('[data-test="picker"]')
  Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
  await input.trigger('change')
  await flushPromises()
  await new Promise((done) => setTimeout(done, 0))
  await flushPromises()
}

describe('UnifiedImporter', () => {
  it('sends task configurations from a picked CSV and resets the picker', async () => {
    const wrapper = mount(UnifiedImporter, { props: { importType: 'tasks' } })
    await pick(wrapper, new File([csvTemplate('tasks')], 'tasks.csv'))
    const [[tasks]] = wrapper.emitted('successTasks') as unknown as [[{ targetPath: string }[]]]
    expect(tasks.map((task) => task.targetPath)).toEqual(['/同步资源/电影', '/同步资源/剧集'])
    expect((wrapper.find('[data-test="picker"]').element as HTMLInputElement).value).toBe('')
  })

  it('sends a refusal as an error event', async () => {
    const wrapper = mount(UnifiedImporter, { props: { importType: 'linkConvert' } })
    await pick(wrapper, new File(['x'], 'links.txt'))
    expect(wrapper.emitted('error')).toEqual([['链接转换导入仅支持 Lumdra 模板（CSV / Excel / JSON），不支持 TXT']])
  })

  it('opening the export options closes the template options, and exports the entered links', async () => {
    ipc.reply('plugin:dialog|save', (args) => `/tmp/${String(args.defaultPath)}`)
    const wrapper = mount(UnifiedImporter, {
      props: { showExport: true, showTemplateDownload: true, exportType: 'transfer', exportContent: 'https://pan.quark.cn/s/a1\n\n' },
    })
    await wrapper.find('[data-test="template"]').trigger('click')
    expect(wrapper.text()).toContain('下载 Excel 模板')
    await wrapper.find('[data-test="export"]').trigger('click')
    expect(wrapper.text()).not.toContain('下载 Excel 模板')
    const csvOption = wrapper.findAll('[role="menuitem"]').find((option) => option.text() === '导出为 CSV')!
    await csvOption.trigger('click')
    await new Promise((done) => setTimeout(done, 0))
    await flushPromises()
    const [written] = ipc.argsOf('write_text_file')
    expect(written.path).toBe('/tmp/转存链接.csv')
    expect(written.content).toBe('\uFEFF序号,分享链接,转存路径,状态\n1,https://pan.quark.cn/s/a1,待设置,待转存\n')
  })
})
