#!/usr/bin/env bash
# scripts/check-includes on a small tree: it passes the tree as it stands and
# fails on each planted include that breaks the layer order, however the
# include is spelled, and on each drive fact planted in shared native code.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{assets,scripts,ui/src/drives/quark,ui/src/drives/uc}
  mkdir -p "$work/tree/src"/{base,http,browser,app,drives/common,drives/quark,drives/baidu}
  cd "$work/tree"
  echo '{ "roles": { "quark_pan": "https://pan.example", "maker_site": "https://maker.example" } }' >assets/endpoints.json
  : >scripts/drive-words.allow
  echo "export const quarkDrive = { catalogue: { id: 'quark', name: '夸克网盘', shortName: '夸克' }, promotion: { nativeTheme: 'native_quark' } }" >ui/src/drives/quark/index.ts
  echo "export const ucDrive = { id: 'uc' }" >ui/src/drives/uc/index.ts
  cd src
  printf '// Sign-in for quark, 夸克 and quark_pan pages.\nconst char* site = "maker_site"; /* baidu */\n' >http/site.cpp
  printf 'const char* first = "quark"; // each drive registers here\n' >app/drives.cpp
  printf 'const char* role = "quark_pan"; const char* name = "夸克";\n' >drives/quark/quark_names.cpp
  printf '#pragma once\n#include <vector>\nconst char* bucket = "success: Baiduism quarks";\n' >base/text.hpp
  printf '#include "text.hpp"\n#include "../base/text.hpp"\n' >base/text.cpp
  printf '#pragma once\n#include <base/text.hpp>\n#include "base/text.hpp"\n' >http/client.hpp
  printf '#pragma once\n#include "../../http/client.hpp"\n' >drives/common/session.hpp
  printf '#pragma once\n#include "http/client.hpp"\n' >browser/tab.hpp
  printf '#include "api.hpp"\n#include "browser/tab.hpp"\n' >drives/quark/capture.cpp
  printf '#pragma once\n#include "../common/session.hpp"\n#include "generated_table.hpp"\n' >drives/quark/api.hpp
  printf '#pragma once\n#include "drives/common/session.hpp"\n' >drives/baidu/api.hpp
  printf '#include "drives/quark/api.hpp"\n' >main.cpp
  mkdir -p ipc
  printf '#pragma once\n#include <nlohmann/json_fwd.hpp>\nnamespace lumdra { using Json = nlohmann::ordered_json; }\n' >base/json.hpp
  printf '#include <nlohmann/json.hpp>\nconst nlohmann::json sorted;\n' >base/json.cpp
  printf '#pragma once\n#include <nlohmann/json.hpp>\n#include "base/json.hpp"\n' >ipc/command_table.hpp
  printf '#include <nlohmann/json.hpp>\nclass Tree : public nlohmann::json_sax<Json> {};\n' >http/reply.cpp
  cd - >/dev/null
}

checker=$root/scripts/check-includes
# shellcheck source=checker_cases.sh
source "$root/tests/scripts/checker_cases.sh"

# name | file | include line | what the failure names
cases=(
  'quoted path up the layers|base/up.cpp|#include "http/client.hpp"|src/base/up.cpp:1: includes http/client.hpp'
  'relative path up the layers|base/up.cpp|#include "../http/client.hpp"|src/base/up.cpp:1: includes ../http/client.hpp'
  'angle path up the layers|base/up.cpp|#include <http/client.hpp>|src/base/up.cpp:1: includes http/client.hpp'
  'relative path into another drive|drives/quark/share.cpp|#include "../baidu/api.hpp"|drives/baidu/ is another drive'
  'angle path into another drive|drives/baidu/share.cpp|#include <drives/quark/api.hpp>|drives/quark/ is another drive'
  'common into a drive|drives/common/pick.cpp|#  include "../quark/api.hpp"|drives/quark/ is another drive'
  'sideways at one rank|drives/quark/x.cpp|#include "../../drives/../http/../drives/baidu/api.hpp"|another drive'
  'browser up into the drives|browser/x.cpp|#include "drives/common/session.hpp"|drives/ is not below browser/'
  'drive id in shared code|http/pick.cpp|const bool picked = drive == "quark";|src/http/pick.cpp:1: quark'
  'drive name in an English message|browser/say.cpp|const char* text = "Sign in to Baidu first";|src/browser/say.cpp:1: Baidu'
  'drive known only to the UI|http/uc.cpp|std::string host = "drive.uc.cn";|src/http/uc.cpp:1: uc'
  'endpoint role name|http/host.cpp|auto host = endpoint("quark_pan");|src/http/host.cpp:1: quark_pan'
  'theme name|base/theme.cpp|const char* theme = "native_quark";|src/base/theme.cpp:1: native_quark'
  'Chinese drive name|http/zh.cpp|const char* text = "请先登录夸克";|src/http/zh.cpp:1: 夸克'
  'drive name in drives/common|drives/common/pick.cpp|const char* pick = "baidu";|src/drives/common/pick.cpp:1: baidu'
  'drive id in a snake-case name|promotion/join.cpp|int stitch_quark_double_page();|src/promotion/join.cpp:1: quark'
  'drive id leading a camel-case name|http/files.cpp|int baiduFiles = 0;|src/http/files.cpp:1: baidu'
  'drive id inside a camel-case name|http/is.cpp|bool isBaiduLink(const char*);|src/http/is.cpp:1: Baidu'
  'drive id in a constant name|http/env.cpp|const char* name = "QUARK_TOKEN";|src/http/env.cpp:1: QUARK'
  'drive known only to the UI in a name|http/ucpick.cpp|int uc_param = 0;|src/http/ucpick.cpp:1: uc'
  'drive id followed by a digit|http/two.cpp|int quark2 = 0;|src/http/two.cpp:1: quark'
  'drive id followed by a digit and more|http/twox.cpp|int quark2x = 0;|src/http/twox.cpp:1: quark'
  'title-case drive id followed by a digit|http/title2.cpp|int isBaidu2 = 0;|src/http/title2.cpp:1: Baidu'
  'upper-case drive id followed by a digit|http/upper2.cpp|const char* name = "QUARK2";|src/http/upper2.cpp:1: QUARK'
  'role name followed by a digit|http/host2.cpp|auto host = endpoint("quark_pan2");|src/http/host2.cpp:1: quark_pan'
  'full JSON header in a header|http/reply.hpp|#include <nlohmann/json.hpp>|src/http/reply.hpp:1: includes nlohmann/json.hpp in a header'
  'spaced full JSON include in a header|drives/quark/rows.hpp|  #  include <nlohmann/json.hpp>|src/drives/quark/rows.hpp:1: includes nlohmann/json.hpp'
  'nlohmann type outside base|http/body.cpp|const nlohmann::json body = {};|src/http/body.cpp:1: names nlohmann'
  'ordered nlohmann type outside base|browser/frame.hpp|using Frame = nlohmann::ordered_json;|src/browser/frame.hpp:1: names nlohmann'
  'nlohmann type at the end of a line|app/reply.cpp|using nlohmann::json|src/app/reply.cpp:1: names nlohmann'
)

plant_tree
expect pass 'sound tree'

expect_each_fails "${cases[@]}"

# The JSON type rule covers the tests as well.
plant_tree
mkdir -p "$work/tree/tests/http"
printf 'const auto j = nlohmann::json::parse("{}");\n' >"$work/tree/tests/http/reply_test.cpp"
expect fail 'nlohmann type in a test' 'tests/http/reply_test.cpp:1: names nlohmann'

plant_tree
mkdir -p "$work/tree/src/extras"
printf '#pragma once\n' >"$work/tree/src/extras/note.hpp"
expect fail 'folder missing from the layer order' 'src/extras/ has no place in the layer order'

# An allow-listed line passes; a second name on it, or an entry that allows
# nothing, fails.
plant_tree
printf 'const char* text = "请先登录夸克";\n' >"$work/tree/src/http/zh.cpp"
echo 'src/http/zh.cpp | "请先登录夸克" | the page'"'"'s own text' >"$work/tree/scripts/drive-words.allow"
expect pass 'allow-listed line'
printf 'const char* text = "请先登录夸克"; const char* more = "夸克用户";\n' >"$work/tree/src/http/zh.cpp"
expect fail 'a second name on an allow-listed line' 'src/http/zh.cpp:1: 夸克'
rm "$work/tree/src/http/zh.cpp"
expect fail 'allow-list entry that allows nothing' 'allows nothing (src/http/zh.cpp'

finish check-includes
