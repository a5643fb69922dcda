// The window's core process under a burst of calls: the real start-up
// (program_entry, run_app, the real dispatcher, the embedded UI) with one
// page script more, which sends the burst from the page to the window's own
// call endpoint, the way the bridge does. scripts/bench memory
// drives it and reads this process's memory; it is not a test.
//
//   window_memory_bench PLAN.json
//
// PLAN: {"calls": N, "mixed": bool, "window": IN_FLIGHT, "small": PATH,
//        "endpoints": {...}, "table": [{"name", "keys"}...]} (the mix of
//        scripts/bench memory; "endpoints" is laid over the built-in table).
// Standard output gets "bench: ready" once the page stands and a first call
// came back; the burst starts when a line arrives on standard input; then
// "bench: done REPLIES SECONDS".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "base/json.hpp"
#include "http/endpoints.hpp"
#include "ipc/mediator.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace {

// The mix, call by call, as scripts/bench memory sends it to `--serve`.
constexpr const char* kBurst = R"js(
((plan) => {
  const endpoint = new URL('/__lumdra/invoke', window.location.href).href;
  const headers = { 'Content-Type': 'application/json', 'X-Lumdra-Call': '__LUMDRA_CALL_TOKEN__' };
  const post = (text) => fetch(endpoint, { method: 'POST', body: text, headers }).then((r) => r.text());
  const call = (cmd, args) => JSON.stringify({ cmd, args });
  const report = (stage, detail) => post(call('bench_report', { stage, detail: String(detail) }));

  // Byte lists of 1, 2 and 4 MiB: one random block of 1,024 repeated, each
  // call's text built once.
  let seed = 20260101;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) & 255;
  const block = Array.from({ length: 1024 }, random).join(',');
  const lists = [1, 2, 4].map((mib) =>
    '{"cmd":"calculate_file_md5","args":{"fileData":[' + Array(mib * 1024).fill(block).join(',') + ']}}');

  const badInput = (row, i) => {
    const kind = i % 3;
    if (kind === 0 || row.keys.length === 0) return {};
    const value = kind === 1 ? [i, { x: null }] : 12345678901234567890;
    return Object.fromEntries(row.keys.map((k) => [k, value]));
  };
  const line = (i) => {
    const r = i % 8;
    if (r === 0 || !plan.mixed) return lists[Math.floor(i / 8) % 3];
    if (r === 1) return call('quark_file_hashes', { filePath: plan.small });
    if (r === 2) return call('file_slice_md5', { filePath: plan.small, offset: 4096, length: 1 << 20 });
    if (r === 3) return call('no_such', 'x'.repeat(4096));
    const row = plan.table[i % plan.table.length];
    return call(row.name, badInput(row, i));
  };

  const burst = () => new Promise((resolve) => {
    let sent = 0;
    let replies = 0;
    const started = performance.now();
    const answered = () => {
      replies += 1;
      if (replies === plan.calls) resolve([replies, (performance.now() - started) / 1000]);
      else pump();
    };
    const pump = () => {
      while (sent < plan.calls && sent - replies < plan.window) {
        Promise.resolve(post(line(sent))).then(answered, answered);
        sent += 1;
      }
    };
    pump();
  });

  window.addEventListener('load', () => {
    setTimeout(async () => {
      await post(call('calculate_file_md5', { fileData: [] }));
      await report('ready', '');
      await post(call('bench_wait', {}));
      const [replies, seconds] = await burst();
      await report('done', replies + ' ' + seconds.toFixed(1));
    }, 2000);
  });
})
)js";

class BurstPlugin : public lumdra::shell::Plugin {
 public:
  explicit BurstPlugin(std::string script) : script_(std::move(script)) {}
  std::string_view name() const override { return "memory-burst"; }
  std::string page_script() const override { return script_; }

 private:
  std::string script_;
};

bool handle(lumdra::ipc::Invocation& call) {
  if (call.command == "bench_report") {
    const auto args = lumdra::Json::parse(call.args_json);
    std::printf("bench: %s %s\n", args.value("stage", "").c_str(), args.value("detail", "").c_str());
    std::fflush(stdout);
    call.responder.resolve("null");
    return true;
  }
  if (call.command == "bench_wait") {
    std::thread([responder = std::move(call.responder)]() mutable {
      std::string go;
      std::getline(std::cin, go);
      responder.resolve("null");
    }).detach();
    return true;
  }
  return lumdra::app::dispatch_command(call);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PLAN.json\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::ostringstream plan;
  plan << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  const auto parsed = lumdra::Json::parse(plan.str(), nullptr, false);
  if (parsed.is_object() && parsed.contains("endpoints")) {
    if (const auto applied = lumdra::http::override_endpoints(parsed["endpoints"]); !applied) {
      std::fprintf(stderr, "%s: %s\n", argv[0], applied.error().c_str());
      return 2;
    }
  }
  int gtk_argc = 1;
  lumdra::shell::gtk::GtkAppBuilder builder(gtk_argc, argv);
  builder.plugin(std::make_unique<BurstPlugin>(kBurst + ("(" + plan.str() + ");\n")));
  return lumdra::app::program_entry(gtk_argc, argv, [&] {
    lumdra::app::run_app(builder, lumdra::app::generate_app_context, handle);
  });
}
