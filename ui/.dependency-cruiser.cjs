// The layer order of ui/src, lowest first. A folder imports only folders
// below it; the shared services above the drives import only the ones to
// their left. Tests and src/testSetup.ts stand outside; a folder of src/
// missing from the list fails the check.
// Paths are read from the working folder (scripts/check-ui-layers runs it in
// ui/, or in its test's planted tree).
const fs = require('node:fs')

const LAYERS = [
  ['bridge'],
  ['kit'],
  ['config'],
  ['paging'],
  ['tasks'],
  ['drives'],
  ['exchange'],
  ['filebrowser'],
  ['transfer'],
  ['postprocessing'],
  ['publish'],
  ['promotion'],
  ['groups'],
  ['sync'],
  ['library'],
  ['features'],
  ['app', 'styles', 'main.ts'],
]

const folder = (names) => `^src/(${names.join('|')})(/|$)`
const above = (index) => LAYERS.slice(index + 1).flat()
const folders = (path) =>
  fs.readdirSync(path, { withFileTypes: true }).filter((entry) => entry.isDirectory()).map((entry) => entry.name)

const unlisted = folders('src').filter((name) => !LAYERS.flat().includes(name))
if (unlisted.length > 0) {
  throw new Error(`src/${unlisted.join('/, src/')}/ has no place in the layer order (add it to LAYERS in ui/.dependency-cruiser.cjs)`)
}

// A drive's folder is one of src/drives/ that holds a drive module (index.ts).
const DRIVES = folders('src/drives').filter((name) => fs.existsSync(`src/drives/${name}/index.ts`))

const upward = LAYERS.slice(0, -1).map((names, index) => ({
  name: `layer-${names[0]}`,
  comment: `${names.join(', ')} may import only the layers below it`,
  severity: 'error',
  from: { path: folder(names) },
  to: { path: folder(above(index)) },
}))

// Tests may reach a concrete drive or a higher layer to set up what they
// exercise; test helpers (testing/) keep to the layers.
const TEST_FILES = '\\.test\\.ts$'

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'import circles make the load order depend on who is imported first (type-only links load nothing)',
      severity: 'error',
      from: {},
      to: { circular: true, viaOnly: { dependencyTypesNot: ['type-only'] } },
    },
    ...upward.map((rule) => ({ ...rule, from: { ...rule.from, pathNot: TEST_FILES } })),
    {
      name: 'drive-module-outside-drives',
      comment: 'a drive folder is reached only through the registry, from drives/',
      severity: 'error',
      from: { path: '^src/', pathNot: [folder(['drives']), TEST_FILES] },
      to: { path: `^src/drives/(${DRIVES.join('|')})/` },
    },
    {
      name: 'feature-to-feature',
      comment: 'a feature folder imports no other feature folder; what two pages share lives in a lower layer',
      severity: 'error',
      from: { path: '^src/features/([^/]+)/', pathNot: TEST_FILES },
      to: { path: '^src/features/[^/]+/', pathNot: '^src/features/$1/' },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.vue', '.js', '.json'] },
    reporterOptions: { text: { highlightFocused: true } },
  },
}
