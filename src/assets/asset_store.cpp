#include "assets/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace lumdra::assets {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream unpacked; nothing when it is corrupt, truncated or
// followed by further bytes.
std::optional<std::string> unpack(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out(std::max<std::size_t>(stream.size(), 16), '\0');
  std::size_t used = 0;
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    std::size_t avail_out = out.size() - used;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      default:  // an error, or the stream ends early
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> AssetStore::lookup(std::string_view key) const {
  const EmbeddedAsset* entry = tables_->assets.find(key);
  if (entry == nullptr) return std::nullopt;
  return unpack(entry->stream);
}

std::vector<HashSource> AssetStore::hash_sources(std::string_view page_key) const {
  std::vector<HashSource> sources(tables_->script_hashes.begin(), tables_->script_hashes.end());
  if (const PageHashes* page = tables_->pages.find(page_key)) {
    sources.insert(sources.end(), page->sources.begin(), page->sources.end());
  }
  return sources;
}

}  // namespace lumdra::assets
