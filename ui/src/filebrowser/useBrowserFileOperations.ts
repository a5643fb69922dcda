// The file browser's file operations: new folder, rename in place,
// delete after a confirmation, share with the batch-share settings (the
// link copied to the clipboard), upload a file or folder into the current
// folder and download an entry, with the entry menu that offers them. One
// operation runs at a time; a drive that applies a change late gets a
// second reload.
import type { BrowserShareSettings } from '../drives/browsing'
import { writeText } from '../bridge/clipboard'
import { open as openDialog } from '../bridge/dialog'
import { showMessage } from '../kit/notices'
import { confirmService } from '../config/confirmService'
import { downloadFromDrive, uploadToDrive, type TransferOutcome } from './transfers'
import { OPTIMISTIC_RELOAD_MS, type BrowserEntry, type BrowserState } from './browserState'
import type { BrowserAccounts } from './useBrowserAccounts'
import type { BrowserListing } from './useBrowserListing'

export function useBrowserFileOperations(state: BrowserState, accounts: BrowserAccounts, listing: BrowserListing) {
  const { config, drive, browsing, place, entries, busy, renaming, deleteTarget, newFolderAsked, menu, progress, later } = state

  async function operate(run: () => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    try {
      await run()
    } finally {
      busy.value = false
    }
  }

  function reloadAfter(optimistic: boolean | undefined): void {
    void listing.loadPage(1)
    if (optimistic) later(OPTIMISTIC_RELOAD_MS, () => void listing.loadPage(1))
  }

  function askNewFolder(): void {
    const { unavailable } = browsing.value
    if (unavailable) return void showMessage.warning(unavailable)
    newFolderAsked.value = true
  }

  async function createFolder(name: string): Promise<void> {
    newFolderAsked.value = false
    if (!name) return
    const client = accounts.session()
    if (!client) return
    let made = false
    await operate(async () => {
      const answer = await client.createFolder(name, { ...place })
      if (!answer.success) return void showMessage.error(answer.error || '新建文件夹失败')
      made = true
    })
    if (made) {
      await listing.loadPage(1)
      showMessage.success(`已创建文件夹「${name}」`)
    }
  }

  function startRename(entry: BrowserEntry): void {
    menu.value = null
    renaming.id = entry.id
    renaming.text = entry.name
  }

  function cancelRename(): void {
    renaming.id = null
    renaming.text = ''
  }

  async function commitRename(): Promise<void> {
    const id = renaming.id
    if (id === null) return
    const entry = entries.value.find((candidate) => candidate.id === id)
    const name = renaming.text.trim()
    cancelRename()
    if (!entry || !name || name === entry.name) return
    const client = accounts.session()
    if (!client) return
    let optimistic: boolean | undefined
    let done = false
    await operate(async () => {
      const answer = await client.rename(entry, name)
      if (!answer.success) return void showMessage.error(answer.error || '重命名失败')
      done = true
      optimistic = answer.optimistic
    })
    if (done) {
      showMessage.success('重命名成功')
      reloadAfter(optimistic)
    }
  }

  async function askDelete(entry: BrowserEntry): Promise<void> {
    menu.value = null
    deleteTarget.value = entry
    const yes = await confirmService.confirm({
      title: '确认删除',
      message: `确定要删除 "${entry.name}" 吗？此操作不可恢复！`,
      type: 'danger',
      confirmText: '删除',
      dialogClass: 'browser-confirm',
      confirmClass: 'browser-confirm__confirm',
      confirmIcon: 'fa-solid fa-trash',
      closeOnEscape: true,
    })
    if (yes) await confirmDelete()
    else if (deleteTarget.value === entry) deleteTarget.value = null
  }

  async function confirmDelete(): Promise<void> {
    const entry = deleteTarget.value
    deleteTarget.value = null
    if (!entry) return
    const client = accounts.session()
    if (!client) return
    let optimistic: boolean | undefined
    let done = false
    await operate(async () => {
      const answer = await client.remove(entry)
      if (!answer.success) return void showMessage.error(answer.error || '删除失败')
      done = true
      optimistic = answer.optimistic
    })
    if (done) {
      showMessage.success('删除成功')
      reloadAfter(optimistic)
    }
  }

  function shareSettings(): BrowserShareSettings {
    const settings = (config.getFeatureSettings().batchShare ?? {}) as Record<string, unknown>
    const code = typeof settings.customPasscode === 'string' ? settings.customPasscode : ''
    return {
      password: settings.needPasscode === true ? code : '',
      useCustomExpiry: settings.useCustomExpiry === true,
      expiredType: typeof settings.expiredType === 'number' ? settings.expiredType : 1,
    }
  }

  async function share(entry: BrowserEntry): Promise<void> {
    menu.value = null
    const client = accounts.session()
    if (!client) return
    await operate(async () => {
      const answer = await client.share(entry, shareSettings())
      if (answer === null) return
      if (!answer.success) return void showMessage.error(answer.message || answer.error || '分享失败')
      const text = answer.sharePassword ? `${answer.shareUrl}\n提取码: ${answer.sharePassword}` : answer.shareUrl
      if (await copyText(text)) showMessage.success('分享成功，链接已复制到剪贴板')
      else showMessage.error('复制失败')
    })
  }

  /** The shell's clipboard, else the web view's; false when neither took the text. */
  async function copyText(text: string): Promise<boolean> {
    try {
      await writeText(text)
      return true
    } catch {
      try {
        if (!navigator.clipboard) return false
        await navigator.clipboard.writeText(text)
        return true
      } catch {
        return false
      }
    }
  }

  function showOutcome(outcome: TransferOutcome): void {
    if (outcome.ok) showMessage.success(outcome.text, outcome.title)
    else if (outcome.text === '已取消下载') showMessage.info(outcome.text)
    else showMessage.error(outcome.text, outcome.title)
  }

  function authorisationMissing(action: 'upload' | 'download'): boolean {
    const slot = accounts.activeSlot()
    const why = slot ? browsing.value.needsAuthorisation(slot, action) : null
    if (why) showMessage.warning(why, '需要授权')
    return why !== null
  }

  async function upload(kind: 'file' | 'folder'): Promise<void> {
    if (busy.value || authorisationMissing('upload')) return
    const picked =
      kind === 'file'
        ? await openDialog({ title: '选择要上传的文件', multiple: false })
        : await openDialog({ title: '选择要上传的文件夹', directory: true })
    if (typeof picked !== 'string' || !picked) return
    await operate(async () => {
      showOutcome(await uploadToDrive(drive.value, kind, picked, browsing.value.uploadTarget({ ...place }), (shown) => (progress.value = shown)))
      progress.value = null
    })
    await listing.loadPage(1)
  }

  async function download(entry: BrowserEntry): Promise<void> {
    menu.value = null
    if (busy.value || authorisationMissing('download')) return
    const folder = await openDialog({ title: '选择保存位置', directory: true })
    if (typeof folder !== 'string' || !folder) return
    await operate(async () => {
      const target = { name: entry.name, ref: browsing.value.downloadRef(entry), dir: entry.isDirectory }
      showOutcome(await downloadFromDrive(drive.value, target, folder, browsing.value.cancellableDownloads, (shown) => (progress.value = shown)))
      progress.value = null
    })
  }

  function openMenu(entry: BrowserEntry, event: MouseEvent): void {
    menu.value = { entry, x: event.clientX, y: event.clientY }
  }

  return {
    askNewFolder,
    createFolder,
    startRename,
    cancelRename,
    commitRename,
    askDelete,
    confirmDelete,
    share,
    upload,
    download,
    openMenu,
  }
}
