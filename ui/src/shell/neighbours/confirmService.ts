// The confirmation service the layout's GlobalConfirmDialog registers with
// (built in src/config).
export {
  ConfirmService,
  confirmService,
  type ConfirmDialogHost,
  type ConfirmRequest,
  type ConfirmType,
} from '../../config/confirmService'
