// The layer order of ui/src, lowest first. A folder imports only folders
// below it; the shared services above the drives import only the ones to
// their left. Tests, test helpers and the app's entry files stand outside.
const LAYERS = [
  ['bridge'],
  ['kit'],
  ['config'],
  ['tasks'],
  ['drives'],
  ['exchange'],
  ['browser'],
  ['transfer'],
  ['postprocessing'],
  ['publish'],
  ['promotion'],
  ['groups'],
  ['sync'],
  ['features'],
  ['app', 'styles', 'main.ts'],
]

const folder = (names) => `^src/(${names.join('|')})(/|$)`
const above = (index) => LAYERS.slice(index + 1).flat()

const upward = LAYERS.slice(0, -1).map((names, index) => ({
  name: `layer-${names[0]}`,
  comment: `${names.join(', ')} may import only the layers below it`,
  severity: 'error',
  from: { path: folder(names) },
  to: { path: folder(above(index)) },
}))

// Tests and their helpers may reach a concrete drive or a higher layer to
// set up what they exercise.
const TEST_FILES = '(\\.test\\.ts$|/testing/|^src/testSetup\\.ts$)'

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
      comment: 'a drive folder is reached only through the registry, from drives/ and app/',
      severity: 'error',
      from: { path: '^src/', pathNot: [folder(['drives', 'app']), TEST_FILES, '^src/main\\.ts$'] },
      to: { path: '^src/drives/(baidu|quark|uc|xunlei)/' },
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
