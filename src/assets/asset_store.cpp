#include "assets/asset_store.hpp"

#include <brotli/decode.h>

#include <memory>

namespace lumdra::assets {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream unpacked into `size` bytes; nothing when it is corrupt,
// truncated, followed by further bytes, or unpacks to another size.
std::optional<std::string> unpack(std::string_view stream, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out(size, '\0');
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t avail_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  // One call: the buffer holds the whole file, so anything but success with
  // every byte used (more output wanted, an error, an early end) is a mismatch.
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> AssetStore::lookup(std::string_view key) const {
  const EmbeddedAsset* entry = tables_->assets.find(key);
  if (entry == nullptr) return std::nullopt;
  return unpack(entry->stream, entry->size);
}

std::vector<HashSource> AssetStore::hash_sources(std::string_view page_key) const {
  std::vector<HashSource> sources(tables_->script_hashes.begin(), tables_->script_hashes.end());
  if (const PageHashes* page = tables_->pages.find(page_key)) {
    sources.insert(sources.end(), page->sources.begin(), page->sources.end());
  }
  return sources;
}

}  // namespace lumdra::assets
