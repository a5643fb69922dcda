// The page's one message service: forwards notices to the registered display.
import type { MessageDisplay, MessageOptions, MessageType } from './types'

type Kind = (text: string, title?: string | MessageOptions, options?: MessageOptions) => number | undefined

/** Lays (text, title, options) over the type; the options may replace any of them. */
export function kindOptions(
  type: MessageType,
  text: string,
  title?: string | MessageOptions,
  options?: MessageOptions,
): MessageOptions {
  if (title !== null && typeof title === 'object') return { type, text, ...title }
  return { type, text, ...(title === undefined ? {} : { title }), ...options }
}

export class MessageService implements MessageDisplay {
  private display: MessageDisplay | null = null
  private readonly waiting: MessageOptions[] = []

  /** Registers the display; a later call replaces it. Notices kept for it are shown now. */
  setMessageComponent(display: MessageDisplay | null): void {
    this.display = display
    if (display) for (const options of this.waiting.splice(0)) this.showMessage(options)
  }

  /** Unregisters the display only if it is still the registered one. */
  releaseMessageComponent(display: MessageDisplay): void {
    if (this.display === display) this.display = null
  }

  /** Shows a notice; returns its id, or nothing without a display. Never throws. */
  showMessage(options: MessageOptions = {}): number | undefined {
    if (!this.display) {
      console.warn('Message component not initialized')
      return undefined
    }
    try {
      return this.display.showMessage(options)
    } catch (error) {
      console.error('[message] showing a notice failed:', error)
      return undefined
    }
  }

  /**
   * Shows a notice now, or keeps it until a display registers (for what is
   * found before the main layout has mounted, such as damaged stored data).
   */
  showWhenReady(options: MessageOptions): void {
    if (this.display) this.showMessage(options)
    else this.waiting.push(options)
  }

  readonly success: Kind = (text, title, options) => this.showMessage(kindOptions('success', text, title, options))
  readonly error: Kind = (text, title, options) => this.showMessage(kindOptions('error', text, title, options))
  readonly warning: Kind = (text, title, options) => this.showMessage(kindOptions('warning', text, title, options))
  readonly info: Kind = (text, title, options) => this.showMessage(kindOptions('info', text, title, options))

  removeMessage(id: number): void {
    try {
      this.display?.removeMessage(id)
    } catch (error) {
      console.error('[message] removing a notice failed:', error)
    }
  }

  removeAllMessages(): void {
    try {
      this.display?.removeAllMessages()
    } catch (error) {
      console.error('[message] removing the notices failed:', error)
    }
  }
}

export const messageService = new MessageService()

type ShowMessage = ((options?: MessageOptions) => number | undefined) &
  Pick<MessageService, 'success' | 'error' | 'warning' | 'info' | 'removeMessage' | 'removeAllMessages' | 'setMessageComponent'>

/**
 * `showMessage(options)`, with the kinds as members:
 * `showMessage.success(text, title?, options?)`, `.error`, `.warning`, `.info`.
 */
export const showMessage: ShowMessage = Object.assign(
  (options?: MessageOptions) => messageService.showMessage(options),
  {
    success: messageService.success,
    error: messageService.error,
    warning: messageService.warning,
    info: messageService.info,
    removeMessage: (id: number) => messageService.removeMessage(id),
    removeAllMessages: () => messageService.removeAllMessages(),
    setMessageComponent: (display: MessageDisplay | null) => messageService.setMessageComponent(display),
  },
)

export function setMessageComponent(display: MessageDisplay | null): void {
  messageService.setMessageComponent(display)
}
