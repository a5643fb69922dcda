// The auto-sync batch actions: start, stop, enable or clear every task; import, export and templates.
import { computed } from 'vue'
import { messageOf } from '../../bridge/errors'
import { findDriveModule } from '../../drives'
import type { DiskType } from '../../config/driveIds'
import { exportFile, parseExcelToStructuredData, saveBinaryFileWithDialog, saveTextFileWithDialog, buildWorkbook } from '../../exchange'
import { csvText, jsonText, txtText } from '../../exchange/exportService'
import { showMessage } from '../../kit/notices'
import {
  ImportError,
  TEMPLATE_BASE_NAME,
  TEMPLATE_WIDTHS,
  csvTemplate,
  exportRows,
  isGroupTask,
  isSameShareTask,
  importFormatOf,
  importedTask,
  jsonTemplate,
  parseCsvTasks,
  parseJsonTasks,
  parseTxtTasks,
  parseXlsxTasks,
  templateRows,
  txtTemplate,
  type AutoSyncTask,
  type SyncTaskImportRow,
} from '../../sync'
import { clearAllTaskLogs } from '../../tasks/log/taskLogStore'
import type { AutoSyncContext } from './autoSyncContext'

export function useAutoSyncBatchActions({ config, store, scheduler, version, list, slotReady }: AutoSyncContext) {
  async function startAll(): Promise<void> {
    if (list().length === 0) return void showMessage.info('没有可启动的任务')
    const { changed } = await scheduler.startAllTasks()
    if (changed === 0) showMessage.info('所有任务都已在运行中')
    else showMessage.success(`已启动 ${changed} 个任务`)
  }

  /** "全部禁用" once every task is enabled, else "全部启用". */
  const allEnabled = computed(() => {
    void version.value
    return list().length > 0 && list().every((task) => task.enabled)
  })

  async function toggleAll(): Promise<void> {
    if (list().length === 0) return void showMessage.info('没有可操作的任务')
    const { changed, action } = await scheduler.toggleAllTasks(allEnabled.value)
    const verb = action === 'enable' ? '启用' : '禁用'
    version.value++
    if (changed === 0) showMessage.info(`所有任务都已${verb}`)
    else showMessage.success(`已${verb} ${changed} 个任务`)
  }

  async function stopAll(): Promise<void> {
    if (list().length === 0) return void showMessage.info('没有可停止的任务')
    const stopped = await scheduler.stopAllTasks()
    if (stopped === 0) showMessage.info('当前没有正在执行的任务')
    else showMessage.success(`已停止 ${stopped} 个任务`)
  }

  async function clearAll(confirmed: (text: string) => Promise<boolean>): Promise<void> {
    const count = list().length
    if (count === 0) return void showMessage.info('当前没有可清空的任务')
    if (!(await confirmed(`确定要清空 ${count} 个任务吗？此操作不可撤销。`))) return
    try {
      const cleared = await scheduler.clearAllTasks()
      clearAllTaskLogs()
      showMessage.success(`已清空 ${cleared} 个任务`)
    } catch {
      showMessage.error('清空所有任务失败')
    }
  }

  async function importFile(file: File): Promise<void> {
    const format = importFormatOf(file.name)
    if (!format) return void showMessage.error('不支持的文件格式，请选择 JSON、CSV、TXT 或 XLSX 文件')
    let rows: SyncTaskImportRow[]
    try {
      if (format === 'XLSX') rows = parseXlsxTasks(await parseExcelToStructuredData(file))
      else {
        const text = await file.text()
        rows = format === 'JSON' ? parseJsonTasks(text) : format === 'CSV' ? parseCsvTasks(text) : parseTxtTasks(text)
      }
      rows = rows.filter((row) => String(row.shareUrl ?? '').trim())
      if (rows.length === 0) throw new ImportError('文件中没有有效的任务配置')
    } catch (error) {
      showMessage.error(`解析 ${format} 文件失败: ${messageOf(error)}`)
      return
    }
    showMessage.success(`成功导入 ${rows.length} 个任务配置`)
    await addImported(rows)
  }

  async function addImported(rows: SyncTaskImportRow[]): Promise<void> {
    try {
      let added = 0
      let fellBack = 0
      let same = 0
      const refused: string[] = []
      // The tasks there are and those this import adds: a row like one of them is not added again.
      const known: Pick<AutoSyncTask, 'config'>[] = [...list()]
      for (const row of rows) {
        const made = importedTask(row, (disk, wanted) => {
          const drive = disk as DiskType
          if (wanted !== undefined && slotReady(drive, wanted)) return { slotId: wanted, fellBack: false }
          return { slotId: config.getActiveSlotId(drive), fellBack: wanted !== undefined }
        })
        if ('refused' in made) {
          refused.push(made.refused)
          continue
        }
        const imported = made.task.config ?? {}
        const wanted = { shareUrl: String(imported.shareUrl), targetPath: String(imported.targetPath), sourceSharePath: String(imported.sourceSharePath ?? '') }
        if (known.some((task) => isSameShareTask(task, wanted))) {
          same++
          continue
        }
        await store.addTask(made.task)
        known.push(made.task)
        added++
        if (made.fellBack) fellBack++
      }
      if (refused.length > 0) showMessage.warning(`${refused.length} 个链接不是可自动同步的网盘分享链接，已跳过`)
      const skipped = same > 0 ? `，已跳过 ${same} 个已存在的相同同步任务` : ''
      if (added === 0) return void showMessage.warning(same > 0 ? `没有新的任务${skipped}` : '未找到有效的任务数据')
      showMessage.success(`成功导入 ${added} 个任务${skipped}`)
      if (fellBack > 0) showMessage.warning(`其中 ${fellBack} 个任务指定的账号未登录，已自动回退为当前账号`)
      version.value++
    } catch {
      showMessage.error('导入失败，请检查文件格式')
    }
  }

  async function exportTasks(format: string): Promise<void> {
    if (list().length === 0) return void showMessage.warning('当前没有可导出的任务')
    const records = exportRows(list())
    if (records.length === 0) return void showMessage.warning('没有可导出的有效任务')
    try {
      const name = 'lumdra_自动同步任务'
      const title = 'Lumdra 自动同步任务'
      const content = format === 'json' ? jsonText(records) : format === 'txt' ? txtText(records, title, new Date()) : csvText(records)
      const fileType = format === 'excel' ? 'xlsx' : (format as 'json' | 'txt' | 'csv')
      const saved = await exportFile({ defaultFileName: name, content, fileType })
      if (saved.success) showMessage.success('导出成功')
    } catch {
      showMessage.error('导出任务失败')
    }
  }

  async function downloadTemplate(format: string): Promise<void> {
    try {
      const saved =
        format === 'excel'
          ? await saveBinaryFileWithDialog({ defaultFileName: TEMPLATE_BASE_NAME, data: await buildWorkbook({ name: '导入模板', rows: templateRows(), widths: TEMPLATE_WIDTHS }), fileType: 'xlsx' })
          : await saveTextFileWithDialog({
              defaultFileName: TEMPLATE_BASE_NAME,
              content: format === 'json' ? jsonTemplate() : format === 'csv' ? csvTemplate() : txtTemplate(),
              fileType: format as 'json' | 'csv' | 'txt',
            })
      if (saved.success) showMessage.success('模板已保存')
    } catch {
      showMessage.error('下载模板失败')
    }
  }

  const missingCodeCount = computed(
    // A group task has no link, so no code to fill in.
    () =>
      list().filter(
        (task) =>
          !isGroupTask(task) &&
          findDriveModule(task.diskType)?.autoSync?.missingCodeText &&
          !task.config?.extractCode &&
          !String(task.config?.shareUrl ?? '').includes('pwd='),
      ).length,
  )

  async function onSlotLogout(payload: unknown): Promise<void> {
    const { diskType, slotId } = (payload ?? {}) as { diskType?: unknown; slotId?: unknown }
    const drive = findDriveModule(diskType)
    if (drive && typeof slotId === 'number') await scheduler.onSlotLogout(drive.id, slotId)
  }

  return { startAll, allEnabled, toggleAll, stopAll, clearAll, importFile, exportTasks, downloadTemplate, missingCodeCount, onSlotLogout }
}
