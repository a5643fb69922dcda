// Records the toasts the page shows, for tests.
import { messageService, type MessageDisplay, type MessageOptions } from '../../kit/notices'

export interface RecordedNotice {
  type: string
  text: string
  title?: string
}

export function recordNotices(): RecordedNotice[] {
  const shown: RecordedNotice[] = []
  const show = (options: MessageOptions = {}) => {
    shown.push({ type: String(options.type ?? ''), text: String(options.text ?? ''), ...(options.title ? { title: options.title } : {}) })
    return shown.length
  }
  const kind = (type: string) => (text: string, title?: string | MessageOptions) =>
    show({ type, text, ...(typeof title === 'string' ? { title } : title) })
  const display: MessageDisplay = {
    showMessage: show,
    success: kind('success'),
    error: kind('error'),
    warning: kind('warning'),
    info: kind('info'),
    removeMessage: () => {},
    removeAllMessages: () => {},
  }
  messageService.setMessageComponent(display)
  return shown
}
