/*
 * Turns data embedded in the program into the scripts injected into web views and the local pages
 * they can load. The script functions return fresh strings, and only the bridge script is altered,
 * to carry the invoke key. The page resolver answers by path and unpacks the compressed index page
 * on each request.
 */
#include "shell/page_scripts.h"

#include <brotli/decode.h>

#include "common/embedded.h"

PARVELL_DECLARE_EMBEDDED(bridge_js)
PARVELL_DECLARE_EMBEDDED(core_js)
PARVELL_DECLARE_EMBEDDED(zoom_js)
PARVELL_DECLARE_EMBEDDED(index_html_br)
PARVELL_DECLARE_EMBEDDED(reloading_html)

namespace parvell::app {
namespace {

constexpr std::string_view kKeyPlaceholder = "__PARVELL_INVOKE_KEY__";

// Decodes through a fixed buffer, so the unpacked size need not be known. Truncated input ends the
// loop asking for more input and yields nullopt, not partial text.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = data.data();
  std::size_t available_in = data.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // Only the filled part counts: with 1000 bytes left free, 3096 are appended.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::string bridge_script(const std::string& invoke_key) {
  std::string script(embedded::bridge_js_text());
  auto at = script.find(kKeyPlaceholder);
  // Replaces the first occurrence only.
  if (at != std::string::npos) script.replace(at, kKeyPlaceholder.size(), invoke_key);
  return script;
}

std::string core_script() {
  return std::string(embedded::core_js_text());
}

// `document` is inserted unescaped, hence the token rule. Invalid UTF-8 in the payload is
// replaced, because a strict dump would throw.
std::string delivery_script(const std::string& document, std::uint64_t handler,
                            const nlohmann::json& payload) {
  return "window.__parvellBridge&&window.__parvellBridge.deliver(\"" + document + "\"," +
         std::to_string(handler) + "," +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

std::string zoom_script() {
  return std::string(embedded::zoom_js_text());
}

platform::LocalPageResolver local_page_resolver() {
  return [](const std::string& path) -> std::optional<platform::LocalPage> {
    if (path == kReloadingPage) {
      return platform::LocalPage{"text/html", std::string(embedded::reloading_html_text())};
    }
    if (path != "/index.html") return std::nullopt;
    auto html = brotli_decompress(embedded::index_html_br_bytes());
    if (!html) return std::nullopt;
    return platform::LocalPage{"text/html", std::move(*html)};
  };
}

}  // namespace parvell::app
