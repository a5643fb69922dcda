// Which open modal is on top: the last one opened that is still open.
const open: symbol[] = []

export function pushModal(token: symbol): void {
  if (!open.includes(token)) open.push(token)
}

export function popModal(token: symbol): void {
  const index = open.indexOf(token)
  if (index >= 0) open.splice(index, 1)
}

export function isTopModal(token: symbol): boolean {
  return open.length > 0 && open[open.length - 1] === token
}
