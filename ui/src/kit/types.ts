/** A button of `ConfirmDialog`'s `customButtons`. */
export interface DialogButton {
  text: string
  /** Colour; missing means "default". */
  type?: 'primary' | 'success' | 'warning' | 'danger' | 'secondary' | 'default'
  /** Icon class shown before the label. */
  icon?: string
  /** Shows a spinner in place of the icon and ignores clicks. */
  loading?: boolean
  disabled?: boolean
  /** Awaited before the click is reported. */
  action?: () => unknown
}

/** An option of `ModeTabs`; values compare by strict equality. */
export interface ModeOption<T = unknown> {
  value: T
  label: string
  icon?: string
  disabled?: boolean
}
