export { showMessage, messageService, MessageService, setMessageComponent } from './messageService'
export { noticeDuration, BASE_DURATION } from './durations'
export type { MessageType, MessageOptions, MessageDisplay, Notice } from './types'
export { default as FloatingMessage } from './FloatingMessage.vue'
