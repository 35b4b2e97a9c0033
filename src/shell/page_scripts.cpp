#include "shell/page_scripts.h"

#include <brotli/decode.h>

#include <cmath>

#include "build_config.h"
#include "common/embedded.h"
#include "common/i18n.h"

PARVELL_DECLARE_EMBEDDED(bridge_js)
PARVELL_DECLARE_EMBEDDED(core_js)
PARVELL_DECLARE_EMBEDDED(zoom_js)
PARVELL_DECLARE_EMBEDDED(index_html_br)
PARVELL_DECLARE_EMBEDDED(reloading_html)

namespace parvell::shell {
namespace {

constexpr std::string_view kKeyPlaceholder = "__PARVELL_INVOKE_KEY__";
constexpr std::string_view kMessagePlaceholder = "__PARVELL_MESSAGE__";
constexpr std::string_view kAddressPlaceholder = "__PARVELL_ADDRESS__";

void replace_once(std::string& text, std::string_view placeholder, const std::string& value) {
  auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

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

// The host of the service's web application, as the connecting page names it.
std::string webapp_host() {
  std::string_view url = config::build::kWebappUrl;
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of("/:?#")));
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct PageText {
  std::string html;        // the text as the page's source holds it
  std::string translated;  // plain text, escaped when it is written in
};

// The local page in the user's language: each of its texts is replaced by its translation, and
// the document's language follows the catalogue's.
std::string localize_page(std::string html, const std::vector<PageText>& texts) {
  // TRANSLATORS: the language tag (BCP 47) of this translation, as the local pages declare it.
  const std::string language = tr(N_("en"));
  const std::string lang_attribute = "<html lang=\"en\">";
  if (auto at = html.find(lang_attribute); at != std::string::npos) {
    html.replace(at, lang_attribute.size(), "<html lang=\"" + escape_html(language) + "\">");
  }
  for (const auto& text : texts) {
    const std::string mark = ">" + text.html + "<";
    if (auto at = html.find(mark); at != std::string::npos) {
      html.replace(at, mark.size(), ">" + escape_html(text.translated) + "<");
    }
  }
  return html;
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

std::string zoom_script(double level) {
  constexpr std::string_view kLevelPlaceholder = "__PARVELL_ZOOM_LEVEL__";
  std::string script(embedded::zoom_js_text());
  auto at = script.find(kLevelPlaceholder);
  if (at != std::string::npos) {
    // Shortest text that reads back as the same double; a level that is no number reads as 1.
    nlohmann::json value = std::isfinite(level) ? level : 1.0;
    script.replace(at, kLevelPlaceholder.size(), value.dump());
  }
  return script;
}

std::string service_page(std::string_view message, std::string_view address) {
  auto html = brotli_decompress(embedded::index_html_br_bytes());
  if (!html) return escape_html(message);
  std::string page = localize_page(std::move(*html), {{"Try again", tr("Try again")}});
  // The address goes in first: the message's placeholder comes before it in the page, so an
  // address that holds the placeholder's text is not taken for it.
  replace_once(page, kAddressPlaceholder, escape_html(address));
  replace_once(page, kMessagePlaceholder, escape_html(message));
  return page;
}

std::string connecting_message() {
  return fill(tr("Connecting to {host}…"), {{"host", webapp_host()}});
}

platform::LocalPageResolver local_page_resolver() {
  return [](const std::string& path) -> std::optional<platform::LocalPage> {
    if (path == kReloadingPage) {
      std::string html(embedded::reloading_html_text());
      return platform::LocalPage{
          "text/html",
          localize_page(std::move(html), {{"The page stopped working and is being reloaded&#x2026;",
                                           tr("The page stopped working and is being reloaded…")},
                                          {"Reload now", tr("Reload now")}})};
    }
    if (path != "/index.html") return std::nullopt;
    return platform::LocalPage{"text/html", service_page(connecting_message(), std::string())};
  };
}

}  // namespace parvell::shell
