// The page's group mode over the Quark fake: a picked group becomes a group
// task with its watermark, folder and time range; the same group and target
// are refused a second time; editing fills the form back in group mode.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import { installConfigService } from '../../config/access'
import { ScheduledTaskService } from '../../config/scheduledTaskService'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import type { AutoSyncTask } from '../../sync'
import { useAutoSync } from './useAutoSync'

let s: FakeDriveSession
let memory: MemoryConfig

beforeEach(() => {
  localStorage.clear()
  s = startFakeDrives()
  memory = new MemoryConfig()
  memory.signIn('quark', 1, s.cookie)
  installConfigService(memory)
  ScheduledTaskService.resetInstanceForTests()
})
afterEach(() => {
  ScheduledTaskService.resetInstanceForTests()
  stopFakeDrives()
})

function page() {
  let api!: ReturnType<typeof useAutoSync>
  mount(defineComponent({ setup: () => ((api = useAutoSync()), () => null) }))
  return api
}

function postShare(convId: string, title: string): string {
  const url = s.quark.shareUrl(s.quark.addShare({ title, items: [{ name: title, children: [] }] }))
  s.quark.groups.post(convId, 'u1', title, 3, { custom_extra: { share: { share_url: url, title } } })
  return url
}

describe('the group mode of the task form', () => {
  it('stores a group task at the group watermark, refuses the same one again and edits it back in group mode', async () => {
    const conv = s.quark.groups.addConversation({ name: '追更群', owner: 'u1' })
    const url = postShare(conv.conversation_id, '新番')
    const top = Number(conv.messages.at(-1)!.msg_pos)
    const auto = page()
    const tasks = () => ScheduledTaskService.getInstance().getTasks().value as AutoSyncTask[]
    auto.form.syncMode = 'group'
    expect(auto.canSubmit.value).toBe(false)
    auto.pickGroup({ drive: 'quark', gid: conv.conversation_id, groupName: '追更群', label: '追更群 / 新番', config: {}, state: { quarkShareUrl: url } })
    Object.assign(auto.form, { target: '/群同步', sinceDays: 7 })
    expect(auto.canSubmit.value).toBe(true)
    await auto.submit()
    await flushPromises()

    expect(tasks()).toHaveLength(1)
    const [task] = tasks()
    expect(task).toMatchObject({ name: '群组同步 追更群 / 新番', diskType: 'quark', enabled: false })
    expect(task.config).toMatchObject({ syncMode: 'group', groupGid: conv.conversation_id, groupName: '追更群', groupCursor: top, driveState: { quarkShareUrl: url }, sinceDays: 7, targetPath: '/群同步', slotId: 1 })
    expect(task.config).not.toHaveProperty('shareUrl')
    expect(auto.form.syncMode).toBe('share')

    auto.form.syncMode = 'group'
    auto.pickGroup({ drive: 'quark', gid: conv.conversation_id, groupName: '追更群', label: '追更群 / 新番', config: {}, state: { quarkShareUrl: url } })
    auto.form.target = '/群同步'
    await auto.submit()
    expect(tasks()).toHaveLength(1)

    auto.resetForm()
    auto.edit(task.id)
    expect(auto.form).toMatchObject({ syncMode: 'group', groupDrive: 'quark', groupGid: conv.conversation_id, groupLabel: '追更群', groupState: { quarkShareUrl: url }, target: '/群同步', sinceDays: 7, editingId: task.id })
    auto.form.sinceDays = 0
    await auto.submit()
    await flushPromises()
    expect(tasks()[0].config).toMatchObject({ groupCursor: top, driveState: { quarkShareUrl: url } })
    expect(tasks()[0].config?.sinceDays).toBeUndefined()
  })
})
