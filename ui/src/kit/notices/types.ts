export type MessageType = 'success' | 'error' | 'warning' | 'info'

/** What a caller may pass; further fields travel with the notice. */
export interface MessageOptions {
  type?: MessageType | (string & {})
  title?: string
  text?: string
  /** Milliseconds until the notice removes itself; 0 or less keeps it until clicked. */
  duration?: number
}

export interface Notice {
  id: number
  /** One of the four kinds; any other value shows in the neutral look. */
  type: MessageType | (string & {})
  title: string
  text: string
  duration: number
}

/** The operations of a notice display (and of the service that forwards to it). */
export interface MessageDisplay {
  showMessage(options?: MessageOptions): number | undefined
  success(text: string, title?: string | MessageOptions, options?: MessageOptions): number | undefined
  error(text: string, title?: string | MessageOptions, options?: MessageOptions): number | undefined
  warning(text: string, title?: string | MessageOptions, options?: MessageOptions): number | undefined
  info(text: string, title?: string | MessageOptions, options?: MessageOptions): number | undefined
  removeMessage(id: number): void
  removeAllMessages(): void
}
