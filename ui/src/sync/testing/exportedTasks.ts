// Auto-sync tasks as an export writes them, with codes a spreadsheet would read as numbers.
import type { AutoSyncTask } from '../taskModel'

const task = (id: string, diskType: string, config: Record<string, unknown>): AutoSyncTask =>
  ({ id, name: `同步任务 ${id}`, type: 'sync', enabled: false, diskType, schedule: { type: 'interval', value: '86400000' }, config, status: 'pending' }) as AutoSyncTask

export const EXPORTED: AutoSyncTask[] = [
  task('t1', 'quark', { shareUrl: 'https://pan.quark.cn/s/abcd1234efgh', targetPath: '/我的文件夹', folderPath: '/我的文件夹', frequency: '3minutes', cleanAds: true, remark: '夸克示例', slotId: 1 }),
  task('t2', 'baidu', { shareUrl: 'https://pan.baidu.com/s/1AbCdEfGhIjKlMn?pwd=0123', targetPath: '/备份', folderPath: '/备份', frequency: 'hourly', cleanAds: false, extractCode: '0123', remark: '百度, 带逗号', slotId: 2 }),
  task('t3', 'baidu', { shareUrl: 'https://pan.baidu.com/s/1QrStUvWxYzAbCd', targetPath: '根目录', folderPath: '根目录', frequency: 'daily', cleanAds: false, extractCode: '0456', sourceSharePath: '/影视/2024' }),
]
