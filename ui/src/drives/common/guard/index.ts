// The generic sign-in dialog: a drive's flow behind one state machine and
// one view. The drives' own dialogs and guards live in src/drives/<drive>/.
export {
  createSignInDialog,
  StartError,
  SUCCESS_CLOSE_MS,
  type SignInDialog,
  type SignInFlow,
  type SignInReply,
  type SignInStatus,
} from './signInDialog'
export { default as SignInDialogView } from './SignInDialogView.vue'
