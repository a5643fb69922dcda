// The one way pages ask the user to confirm something or show an alert:
// promise-based, through the main layout's confirm dialog
// (app/GlobalConfirmDialog.vue); before it is mounted they fall back to the
// shell's native boxes.
import { confirmAction } from '../bridge/confirm'
import { message as nativeMessage } from '../bridge/dialog'

export type ConfirmType = 'info' | 'warning' | 'danger' | 'success'

/** What the dialog host is asked to show. */
export interface ConfirmRequest {
  title?: string
  message?: string
  type?: ConfirmType | (string & {})
  confirmText?: string
  cancelText?: string
  showCancel?: boolean
  closable?: boolean
  /** Escape closes like a backdrop click. */
  closeOnEscape?: boolean
  /** Extra classes of the box, of its confirm button, and the button's icon class. */
  dialogClass?: string
  confirmClass?: string
  confirmIcon?: string
  onConfirm?: () => void
  onCancel?: () => void
  onClose?: () => void
}

export interface ConfirmDialogHost {
  show(request: ConfirmRequest): void
  hide(): void
}

type Answer = 'confirm' | 'cancel' | 'close'

const quoted = (name?: string) => (name ? `"${name}"` : '')

export class ConfirmService {
  private host: ConfirmDialogHost | null = null

  setDialogComponent(host: ConfirmDialogHost | null): void {
    this.host = host
  }

  /** Drops the host only if it is still the registered one. */
  releaseDialogComponent(host: ConfirmDialogHost): void {
    if (this.host === host) this.host = null
  }

  private ask(host: ConfirmDialogHost, request: ConfirmRequest): Promise<Answer> {
    return new Promise<Answer>((resolve) => {
      let settled = false
      const settle = (answer: Answer, callback?: () => void) => () => {
        if (settled) return
        settled = true
        try {
          callback?.()
        } finally {
          resolve(answer)
        }
      }
      host.show({
        ...request,
        onConfirm: settle('confirm', request.onConfirm),
        onCancel: settle('cancel', request.onCancel),
        onClose: settle('close', request.onClose),
      })
    })
  }

  /** True on confirm; false on cancel or close. */
  readonly confirm = async (request: ConfirmRequest): Promise<boolean> => {
    const host = this.host
    if (!host) {
      console.warn('Confirm dialog component not initialized, falling back to native confirm')
      return confirmAction(request.message ?? '', { title: request.title ?? 'Lumdra' })
    }
    return (await this.ask(host, request)) === 'confirm'
  }

  /** Resolves when the box is closed. */
  readonly alert = async (message: string, title?: string): Promise<void> => {
    await this.notify({ message, title: title || 'Lumdra', type: 'info' }, 'info')
  }

  readonly warning = (message: string, title?: string): Promise<boolean> =>
    this.confirm({ message, title: title || 'Lumdra', type: 'warning', confirmText: '确定', cancelText: '取消' })

  readonly danger = (message: string, title?: string, confirmText?: string): Promise<boolean> =>
    this.confirm({ message, title: title || 'Lumdra', type: 'danger', confirmText: confirmText || '删除', cancelText: '取消' })

  readonly success = (message: string, title?: string): Promise<boolean> =>
    this.confirm({ message, title: title || 'Lumdra', type: 'success', confirmText: '确定', cancelText: '取消' })

  readonly confirmDelete = (name?: string): Promise<boolean> =>
    this.confirm({
      title: '确认删除',
      message: name ? `确定要删除${quoted(name)}吗？此操作无法撤销。` : '确定要删除吗？此操作无法撤销。',
      type: 'danger',
      confirmText: '删除',
      cancelText: '取消',
    })

  readonly confirmDisconnect = (name?: string): Promise<boolean> =>
    this.confirm({
      title: '确认断开',
      message: name ? `确定要断开与${name}的连接吗？` : '确定要断开连接吗？',
      type: 'warning',
    })

  readonly confirmClear = (name?: string): Promise<boolean> =>
    this.confirm({
      title: '确认清空',
      message: name ? `确定要清空${name}吗？此操作无法撤销。` : '确定要清空吗？此操作无法撤销。',
      type: 'warning',
    })

  readonly confirmReset = (name?: string): Promise<boolean> =>
    this.confirm({
      title: '确认重置',
      message: name ? `确定要重置${name}吗？所有设置将恢复默认值。` : '确定要重置吗？所有设置将恢复默认值。',
      type: 'warning',
    })

  readonly showHelp = (message: string, title?: string): Promise<void> => this.alert(message, title || '帮助信息')

  readonly showError = async (message: string, title?: string): Promise<void> => {
    await this.notify({ message, title: title || '错误', type: 'danger' }, 'error')
  }

  private async notify(request: ConfirmRequest, kind: 'info' | 'error'): Promise<void> {
    const host = this.host
    if (!host) {
      await nativeMessage(request.message ?? '', { title: request.title, kind }).catch((error) =>
        console.warn('[ConfirmService] 提示框显示失败:', error),
      )
      return
    }
    await this.ask(host, { ...request, confirmText: '确定', showCancel: false })
  }
}

export const confirmService = new ConfirmService()
