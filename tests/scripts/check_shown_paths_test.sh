#!/usr/bin/env bash
# scripts/check-shown-paths on a small tree: it passes the tree as it stands
# and fails on each planted raw open or look-up of a path in a command
# folder, and on an allow-list entry that allows nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{scripts,src/platform,src/commands,src/publish,src/shell/plugins,src/app}
  cd "$work/tree"
  printf 'src/commands/own.cpp | ::stat(own.c_str(), &st) | the core'"'"'s own folder\n' >scripts/shown-paths.allow
  cd src
  printf 'int fd = ::open(target.c_str(), O_RDONLY);\n' >platform/shown_path.cpp
  printf 'int fd = platform::open_shown_path(path, O_RDONLY);\nbool ok = ::stat(own.c_str(), &st) == 0;\n' >commands/own.cpp
  printf 'bool open(Kind kind);\nauto tab = open_automation_tab(config);\n// ::open(path) is not called here\n' >publish/names.cpp
  printf 'std::ifstream in(path);\n' >app/panic.cpp
  cd - >/dev/null
}

checker=$root/scripts/check-shown-paths
# shellcheck source=checker_cases.sh
source "$root/tests/scripts/checker_cases.sh"

# name | file | planted line | what the failure names
cases=(
  'POSIX open|publish/image.cpp|const int fd = ::open(path.c_str(), O_RDONLY);|src/publish/image.cpp:1'
  'open at a folder descriptor|commands/walk.cpp|int fd = ::openat(dir, name.c_str(), O_RDONLY);|src/commands/walk.cpp:1'
  'stat|shell/plugins/pick.cpp|if (::stat(path.c_str(), &st) != 0) return;|src/shell/plugins/pick.cpp:1'
  'lstat|drives/common/facts.cpp|::lstat(path.c_str(), &st);|src/drives/common/facts.cpp:1'
  'access|promotion/look.cpp|bool r = ::access(path.c_str(), R_OK) == 0;|src/promotion/look.cpp:1'
  'opendir|commands/list.cpp|DIR* d = ::opendir(path.c_str());|src/commands/list.cpp:1'
  'C stream|publish/read.cpp|std::FILE* f = std::fopen(path.c_str(), "rb");|src/publish/read.cpp:1'
  'bare C stream|publish/read2.cpp|FILE* f = fopen(path.c_str(), "rb");|src/publish/read2.cpp:1'
  'input file stream|drives/quark/read.cpp|std::ifstream in(path, std::ios::binary);|src/drives/quark/read.cpp:1'
  'output file stream|commands/save.cpp|std::ofstream out(path);|src/commands/save.cpp:1'
  'filesystem exists|publish/site.cpp|if (std::filesystem::exists(std::filesystem::status(path, ec))) {}|src/publish/site.cpp:1'
  'fs exists|publish/site2.cpp|if (fs::exists(path)) {}|src/publish/site2.cpp:1'
  'fs regular file|shell/plugins/dialog.cpp|bool f = fs::is_regular_file(path, ec);|src/shell/plugins/dialog.cpp:1'
  'fs size|commands/size.cpp|auto n = fs::file_size(path, ec);|src/commands/size.cpp:1'
  'allowed text on another line|commands/own.cpp|bool ok = ::stat(path.c_str(), &st) == 0;|src/commands/own.cpp:1'
)

plant_tree
expect pass 'sound tree'

expect_each_fails "${cases[@]}"

# An entry that allows nothing fails.
plant_tree
printf 'src/commands/gone.cpp | ::open(gone.c_str() | removed long ago\n' >>"$work/tree/scripts/shown-paths.allow"
expect fail 'entry that allows nothing' 'allows nothing (src/commands/gone.cpp'
# An entry without a reason fails.
plant_tree
printf 'src/commands/own.cpp | ::stat(own.c_str(), &st)\n' >>"$work/tree/scripts/shown-paths.allow"
expect fail 'entry without a reason' "wants 'path | text | reason'"

finish shown-path
