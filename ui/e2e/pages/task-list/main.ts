// A test page (never shipped): the task list view over 10,000 rows.
import { createApp, h } from 'vue'
import UniversalTaskList from '../../../src/tasks/list/UniversalTaskList.vue'
import { TaskSession } from '../../../src/tasks/taskSession'
import type { TaskInput } from '../../../src/tasks/types'

const ROWS = 10_000
const STATUSES: TaskInput[] = [
  { status: 'pending' },
  { status: 'processing' },
  { status: 'success' },
  { status: 'warning', customStatus: '存在同名' },
  { status: 'error', error: '重命名失败：[文件被锁定]' },
  { status: 'cancelled' },
]

const session = new TaskSession('task-list-page')
for (let i = 1; i <= ROWS; i++) {
  session.addTask({
    id: `row-${i}`,
    name: `文件-${i}.txt`,
    newName: `新名-${i}.txt`,
    fileSize: i * 1024,
    ...STATUSES[(i - 1) % STATUSES.length],
  })
}

createApp({
  render: () =>
    h(UniversalTaskList, {
      taskSession: session,
      columns: [{ cell: 'name' }, { cell: 'newName' }, { cell: 'size' }, { cell: 'status' }],
      logKey: 'task-list-page',
    }),
}).mount('#app')

;(window as unknown as { taskListReady: boolean }).taskListReady = true
