// The export page's decisions: which drive and folder, the file name, where
// the text goes, and one run at a time with its task row.
import { ref, shallowRef } from 'vue'
import { getConfigService } from '../../config/access'
import type { DriveFileEntry, ExportTreeOptions } from '../../drives/contract'
import { DISK_TYPES, type DiskType } from '../../drives/ids'
import { findDriveModule } from '../../drives/registry'
import { formatFileSize } from '../../drives/common/format'
import { command } from '../../shell/commands'
import { join } from '../../shell/path'

export interface ExportTaskRow {
  id: string
  name: string
  description: string
  status: 'processing' | 'success' | 'error'
  progress: number
  subStatus?: string
  startTime: number
  endTime?: number
  result?: string
  error?: string
  type: 'export'
}

export interface ExportDeps {
  now?: () => number
  notify?: (kind: 'success' | 'error' | 'warning' | 'info', text: string) => void
}

const UNSAFE_NAME = /[/\\:*?<>|"]/g

export function useExportDirectoryTree(deps: ExportDeps = {}) {
  const now = deps.now ?? Date.now
  const notify = deps.notify ?? (() => {})
  const drive = ref<DiskType>(DISK_TYPES[0])
  const sourceId = ref('')
  const sourcePath = ref('')
  const fileName = ref('')
  const depthLimit = ref<number | null>(null)
  const saveFolder = ref('')
  const tasks = ref<ExportTaskRow[]>([])
  const running = ref(false)
  const controller = shallowRef<AbortController | null>(null)

  function selectFolder(entry: DriveFileEntry): boolean {
    if (!entry.dir) {
      notify('warning', '请选择文件夹，不是文件')
      return false
    }
    sourceId.value = entry.fid || String(entry.path ?? '')
    sourcePath.value = String(entry.path || entry.file_name)
    fileName.value = `${entry.file_name}_文件目录`.replace(UNSAFE_NAME, '_')
    notify('success', `已选择源文件夹: ${entry.file_name}`)
    return true
  }

  const canStart = () => Boolean(sourceId.value && fileName.value && saveFolder.value) && !running.value

  async function start(): Promise<ExportTaskRow | null> {
    const module = findDriveModule(drive.value)
    const slot = getConfigService().getActiveSlotCredentials(drive.value)
    const row: ExportTaskRow = {
      id: `export_${now()}`,
      name: `导出 ${sourcePath.value || '目录树'}`,
      description: `导出到: ${fileName.value}.txt`,
      status: 'processing',
      progress: 0,
      startTime: now(),
      type: 'export',
    }
    tasks.value = [...tasks.value, row]
    const live = () => tasks.value.find((task) => task.id === row.id)!
    const fail = (error: string, toast: string) => {
      Object.assign(live(), { status: 'error', error, endTime: now() })
      notify('error', toast)
    }
    if (!slot?.cookie) {
      fail('未找到Cookie', `未找到${module?.catalogue.shortName ?? drive.value}网盘Cookie信息，请先配置`)
      return live()
    }
    // The registry and its clients load with the first run, not with the page.
    const { getExportTreeService } = await import('../../drives/serviceFactory')
    const service = await getExportTreeService(drive.value).catch(() => null)
    if (!service) {
      fail('服务初始化失败', '初始化服务失败，请重试')
      return live()
    }
    controller.value?.abort()
    const stop = new AbortController()
    controller.value = stop
    running.value = true
    let runId: string | null = null
    try {
      const savePath = service.prepareDriveSaveFolder ? await service.prepareDriveSaveFolder() : saveFolder.value
      const options: ExportTreeOptions = { signal: stop.signal }
      if (depthLimit.value && depthLimit.value > 0) Object.assign(options, { forceCustomCrawler: true, maxDepth: depthLimit.value })
      const result = await service.exportTree(
        sourceId.value,
        fileName.value,
        savePath,
        (message, percent) => {
          const id = /^\[qe(?:-done)?#([0-9a-z]+)\]/.exec(message)?.[1]
          if (id) {
            runId ??= id
            if (id !== runId) return
          }
          const task = live()
          task.subStatus = message
          if (typeof percent === 'number') task.progress = Math.min(100, Math.max(0, percent))
        },
        options,
      )
      const task = live()
      let resultText = ''
      if (result.content && saveFolder.value) {
        const target = await join(saveFolder.value, `${fileName.value}.txt`)
        await command('write_text_file', { path: target, content: result.content })
        resultText = `文件路径: ${target}\n文件大小: ${formatFileSize(result.content.length)}`
      } else {
        resultText = `文件路径: ${result.filePath}\n文件大小: ${formatFileSize(result.size)}`
      }
      Object.assign(task, { status: 'success', progress: 100, endTime: now(), result: resultText })
      notify('success', '目录树导出成功！')
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error)
      if (message.includes('已取消') || stop.signal.aborted) fail('已取消', '已取消')
      else fail(message, `导出失败: ${message}`)
    } finally {
      running.value = false
    }
    return live()
  }

  function stopRun(): void {
    controller.value?.abort()
  }

  function clear(): void {
    tasks.value = []
    notify('success', '已清空导出任务列表')
  }

  return { drive, sourceId, sourcePath, fileName, depthLimit, saveFolder, tasks, running, selectFolder, canStart, start, stop: stopRun, clear }
}
