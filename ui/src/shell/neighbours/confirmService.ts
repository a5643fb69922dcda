// The confirmation service the layout's GlobalConfirmDialog registers with.
// Minimal: confirm, alert and showError; before a dialog is registered they
// fall back to the shell's native boxes.
import { confirmAction } from '../confirm'
import { message as nativeMessage } from '../dialog'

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
  onConfirm?: () => void
  onCancel?: () => void
  onClose?: () => void
}

export interface ConfirmDialogHost {
  show(request: ConfirmRequest): void
  hide(): void
}

type Answer = 'confirm' | 'cancel' | 'close'

export class ConfirmService {
  private host: ConfirmDialogHost | null = null

  setDialogComponent(host: ConfirmDialogHost | null): void {
    this.host = host
  }

  /** Drops the host only if it is still the registered one. */
  releaseDialogComponent(host: ConfirmDialogHost): void {
    if (this.host === host) this.host = null
  }

  private ask(request: ConfirmRequest): Promise<Answer> {
    const host = this.host
    if (!host) return Promise.reject(new Error('no dialog'))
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
    if (!this.host) {
      console.warn('Confirm dialog component not initialized, falling back to native confirm')
      return confirmAction(request.message ?? '', { title: request.title ?? 'Lumdra' })
    }
    return (await this.ask(request)) === 'confirm'
  }

  /** Resolves when the box is closed. */
  readonly alert = async (message: string, title?: string): Promise<void> => {
    await this.notify({ message, title: title || 'Lumdra', type: 'info' }, 'info')
  }

  readonly showError = async (message: string, title?: string): Promise<void> => {
    await this.notify({ message, title: title || '错误', type: 'danger' }, 'error')
  }

  private async notify(request: ConfirmRequest, kind: 'info' | 'error'): Promise<void> {
    if (!this.host) {
      await nativeMessage(request.message ?? '', { title: request.title, kind }).catch((error) =>
        console.warn('[ConfirmService] 提示框显示失败:', error),
      )
      return
    }
    await this.ask({ ...request, confirmText: '确定', showCancel: false })
  }
}

export const confirmService = new ConfirmService()
