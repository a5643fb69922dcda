// Glyph classes of the icon font used by the kit.
export const ICON = Object.freeze({
  spinner: 'fa-solid fa-spinner fa-spin',
  play: 'fa-solid fa-play',
  rocket: 'fa-solid fa-rocket',
  search: 'fa-solid fa-magnifying-glass',
  searchSpinning: 'fa-solid fa-magnifying-glass fa-spin',
  cogSpinning: 'fa-solid fa-gear fa-spin',
  pause: 'fa-solid fa-pause',
  checkCircle: 'fa-solid fa-circle-check',
  stop: 'fa-solid fa-stop',
  warning: 'fa-solid fa-triangle-exclamation',
  danger: 'fa-solid fa-circle-exclamation',
  info: 'fa-solid fa-circle-info',
  question: 'fa-solid fa-circle-question',
  list: 'fa-solid fa-list',
})
