// lumdra-asset-packer: packs a built web UI folder into the C++ source of an
// asset store (see src/app/asset_store.hpp).
//
//   lumdra-asset-packer --dist DIR --out FILE.cpp --namespace NS [--quality Q]
//
// The output depends on the folder's content only, and the file is written
// only when its text changes, so the build does not recompile it needlessly.
// Exit status 0 on success, 1 on failure, 2 on a usage error.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "emit.hpp"
#include "pack.hpp"

namespace fs = std::filesystem;
using namespace lumdra::asset_packer;

namespace {

constexpr std::string_view kUsage =
    "usage: lumdra-asset-packer --dist DIR --out FILE.cpp --namespace NS [--quality 0-11]\n";

struct Arguments {
  fs::path dist;
  fs::path out;
  std::string name_space;
  PackOptions options;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  bool have_dist = false, have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--dist") {
      args.dist = value;
      have_dist = true;
    } else if (flag == "--out") {
      args.out = value;
      have_out = true;
    } else if (flag == "--namespace") {
      args.name_space = value;
    } else if (flag == "--quality") {
      int q = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
      if (ec != std::errc{} || end != value.data() + value.size() || q < 0 || q > 11) return std::nullopt;
      args.options.quality = q;
    } else {
      return std::nullopt;
    }
  }
  if (!have_dist || !have_out || !is_namespace_name(args.name_space)) return std::nullopt;
  return args;
}

// Writes `text` to `path` unless the file already holds exactly it; a new
// text replaces the file in one rename.
lumdra::Result<void> write_if_changed(const fs::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (current == text) return lumdra::ok();
    }
  }
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return lumdra::fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      fs::remove(temp, ec);
      return lumdra::fail("cannot write " + temp.string());
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return lumdra::fail("cannot replace " + path.string() + ": " + ec.message());
  }
  return lumdra::ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> args = parse_arguments(argc, argv);
  if (!args) {
    std::cerr << kUsage;
    return 2;
  }
  lumdra::Result<PackedStore> store = pack_folder(args->dist, args->options);
  if (!store) {
    std::cerr << "lumdra-asset-packer: " << store.error() << "\n";
    return 1;
  }
  lumdra::Result<std::string> source = emit_store_source(*store, args->name_space);
  if (!source) {
    std::cerr << "lumdra-asset-packer: " << source.error() << "\n";
    return 1;
  }
  if (lumdra::Result<void> written = write_if_changed(args->out, *source); !written) {
    std::cerr << "lumdra-asset-packer: " << written.error() << "\n";
    return 1;
  }
  return 0;
}
