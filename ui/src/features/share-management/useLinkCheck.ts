// The link-check tab: pasted text → found links → one task row each,
// checked six at a time, with copy, open, remove, re-check and CSV export.
import { computed, ref, watch } from 'vue'
import { getConfigService } from '../../config/access'
import { countByDrive, findShareLinks, type FoundLink } from './linkCheckLinks'
import { saveTextFileWithDialog } from '../../exchange/saveFile'
import { command } from '../../bridge/commands'
import { open as openDialog } from '../../bridge/dialog'
import { showMessage } from '../../kit/notices'
import { openUrl } from '../../bridge/opener'
import { useRunGate } from '../../tasks/runGate'
import { getTaskSession, type TaskSession } from '../../tasks'
import { driveModules, driveModulesBy } from '../../drives/registry'
import { DEFAULT_DISK } from '../../config/driveIds'
import { copyText } from '../../tasks/list/copy'
import { checkLinks, checkResultsCsv, driveLabel, rowCopyText, rowOfLink, rowUpdate, type CheckDeps, type LinkCheckFields, type LinkCheckRow, type LinkToCheck } from './linkCheck'
import { messageOf } from '../../bridge/errors'
import { readStoredText, storeText } from '../../bridge/storage'

export const LINK_CHECK_FEATURE = 'link-check'
/** Where the pasted text is kept across a reload. */
export const LINK_CHECK_TEXT_KEY = 'lumdra:link-check-links'
export const CONCURRENCY = 6

export interface LinkCheckDeps {
  session: TaskSession<LinkCheckFields>
  check: CheckDeps
  copy(text: string): Promise<boolean>
  openLink(url: string): Promise<void>
  /** The text of a file the user picks, or null when none was picked. */
  pickTextFile(): Promise<string | null>
  saveText: typeof saveTextFileWithDialog
  now(): number
}

/** The tokens of the active slot of the drive whose credential is a token record, when it holds them. */
function activeTokenKeys(): { accessToken: string; deviceId: string } | null {
  const config = getConfigService()
  for (const module of driveModules()) {
    if (!module.tokenSession) continue
    const slot = config.getSlotCredentials(module.id, config.getActiveSlotId(module.id))
    const credential = module.tokenSession(slot?.cookie ?? '')
    if (credential.accessToken && credential.deviceId) return { accessToken: credential.accessToken, deviceId: credential.deviceId }
  }
  return null
}

async function pickTextFile(): Promise<string | null> {
  const path = await openDialog({ multiple: false, filters: [{ name: '文本/表格', extensions: ['txt', 'csv'] }] })
  if (!path) return null
  return command('read_text_file', { path })
}

function defaultDeps(): LinkCheckDeps {
  return {
    session: getTaskSession<LinkCheckFields>(LINK_CHECK_FEATURE),
    check: { now: () => Date.now(), tokenKeys: activeTokenKeys },
    copy: copyText,
    openLink: async (url) => {
      try {
        await openUrl(url)
      } catch {
        window.open(url, '_blank')
      }
    },
    pickTextFile,
    saveText: saveTextFileWithDialog,
    now: () => Date.now(),
  }
}


const isValidOrLocked = (row: LinkCheckRow) => row._state === 'valid' || row._state === 'need_pwd'

export function useLinkCheck(overrides: Partial<LinkCheckDeps> = {}) {
  const deps: LinkCheckDeps = { ...defaultDeps(), ...overrides }
  const { session } = deps
  // The pasted text survives a reload.
  const text = ref(readStoredText(LINK_CHECK_TEXT_KEY) ?? '')
  watch(text, (value) => void storeText(LINK_CHECK_TEXT_KEY, value))
  const found = computed<FoundLink[]>(() => findShareLinks(text.value))
  const counts = computed(() => {
    const byDrive = countByDrive(found.value)
    return driveModulesBy('groups')
      .map((module) => module.id)
      .filter((disk) => byDrive[disk])
      .map((disk) => `${driveLabel(disk)} ${byDrive[disk]}`)
  })
  const rows = computed(() => session.tasks)
  const validCount = computed(() => rows.value.filter(isValidOrLocked).length)
  const invalidCount = computed(() => rows.value.filter((row) => row._state === 'invalid').length)
  const gate = useRunGate(session.taskState)
  const running = computed(() => !gate.idle.value)

  async function run(targets: { id: string; link: LinkToCheck }[]): Promise<void> {
    const byLink = new Map(targets.map((target) => [target.link, target.id]))
    await checkLinks(
      targets.map((target) => target.link),
      deps.check,
      {
        concurrency: CONCURRENCY,
        shouldStop: () => !session.taskState.isExecuting,
        // Marked at once, not on the next frame: a reload meanwhile must find it sent.
        onStart: (link) => {
          session.updateTask(byLink.get(link)!, { status: 'processing' })
          session.flushTaskUpdates()
        },
        onResult: (link, result) => session.updateTask(byLink.get(link)!, rowUpdate(result)),
      },
    )
    session.flushTaskUpdates()
  }

  /** One check at a time: a second click while one runs does nothing. */
  function check(targets: { id: string; link: LinkToCheck }[]): Promise<void> {
    return gate.guard(() => checkOnce(targets))
  }

  async function checkOnce(targets: { id: string; link: LinkToCheck }[]): Promise<void> {
    session.taskState.startExecuting()
    try {
      await run(targets)
      showMessage.success(`检测完成：有效 ${validCount.value} · 失效 ${invalidCount.value}`)
    } catch (error) {
      showMessage.error(messageOf(error, '检测失败'))
    } finally {
      if (session.taskState.isExecuting) session.taskState.finishTask()
    }
  }

  async function start(): Promise<void> {
    if (!gate.idle.value) return
    const links = findShareLinks(text.value)
    if (links.length === 0) {
      showMessage.warning('未识别到有效的分享链接')
      return
    }
    // A check after a stopped or reloaded one takes over the links it checked; a check only reads, so any
    // link it had not answered is checked again.
    const rows = session.startRows()
    const targets = links.flatMap((link) => {
      const { id, carried } = rows.add(rowOfLink(link))
      return carried ? [] : [{ id, link }]
    })
    await check(targets)
  }

  async function retryFailed(): Promise<void> {
    const targets = rows.value
      .filter((row) => row._state === 'invalid' || row._state === 'unknown')
      .map((row) => ({
        id: row.id,
        link: { url: String(row._fullUrl ?? row.name), password: String(row.passcode ?? ''), diskType: String(row._diskType || DEFAULT_DISK) },
      }))
    if (targets.length > 0) await check(targets)
  }

  function stop(): void {
    // Links not checked yet read 未执行; one in flight 已停止 until its answer lands.
    if (session.taskState.stopTask()) session.settleStopped()
  }

  function clear(): void {
    session.clearTasks()
    session.resetRunState()
  }

  // The list is rebuilt from the rows it keeps, each as it was.
  function keepRows(keep: (row: LinkCheckRow) => boolean): number {
    const kept = rows.value.filter(keep).map((row) => ({ ...row }))
    const removed = rows.value.length - kept.length
    session.clearTasks()
    for (const { id: _id, index: _index, ...row } of kept) session.addTask(row)
    return removed
  }

  function removeRow(id: string): void {
    keepRows((row) => row.id !== id)
  }

  function removeInvalid(): void {
    const removed = keepRows((row) => row._state !== 'invalid')
    showMessage.success(`已移除 ${removed} 个失效链接`)
  }

  async function copy(value: string): Promise<void> {
    if (await deps.copy(value)) showMessage.success('已复制到剪贴板')
    else showMessage.error('复制失败')
  }

  async function copyRow(row: LinkCheckRow): Promise<void> {
    await copy(rowCopyText(row))
  }

  async function copyValid(): Promise<void> {
    const valid = rows.value.filter(isValidOrLocked)
    if (valid.length === 0) {
      showMessage.warning('没有有效链接')
      return
    }
    await copy(valid.map(rowCopyText).join('\n'))
  }

  async function openRow(row: LinkCheckRow): Promise<void> {
    await deps.openLink(String(row._fullUrl ?? row.name))
  }

  async function importFile(): Promise<void> {
    try {
      const content = await deps.pickTextFile()
      if (content === null) return
      text.value = text.value ? `${text.value}\n${content}` : content
      showMessage.success(`已导入，识别 ${found.value.length} 个链接`)
    } catch (error) {
      showMessage.error(messageOf(error, '导入失败'))
    }
  }

  /** Any format asked for gives the CSV. */
  async function exportResults(): Promise<void> {
    if (rows.value.length === 0) {
      showMessage.warning('没有可导出的结果')
      return
    }
    try {
      const result = await deps.saveText({ defaultFileName: `链接检测_${deps.now()}`, content: checkResultsCsv(rows.value), fileType: 'csv', filterName: 'CSV' })
      if (result.success) showMessage.success(`已导出 ${rows.value.length} 条`)
      else if (!result.error.includes('用户取消')) showMessage.error(result.error || '导出失败')
    } catch (error) {
      showMessage.error(messageOf(error, '导出失败'))
    }
  }

  return {
    session,
    text,
    found,
    counts,
    rows,
    validCount,
    invalidCount,
    running,
    start,
    stop,
    clear,
    retryFailed,
    removeRow,
    removeInvalid,
    copyRow,
    copyValid,
    openRow,
    importFile,
    exportResults,
  }
}

export type LinkCheck = ReturnType<typeof useLinkCheck>
