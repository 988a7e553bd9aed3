// Fuzz target: the document loader and the expression translation. The input's first line is an
// expression, the rest a document. A document that loads writes out as text that loads again to
// the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/document.h"

namespace {

using namespace QUARLO::Veldra::Platform::Xml;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void Select(const Document& document, const std::string& expression) {
  try {
    const NodeList nodes = document.SelectNodes(expression);
    for (int32_t i = 0; i < nodes.Length() && i < 16; ++i) {
      const Node node = nodes.Item(i);
      Check(!node.IsNull());
      (void)node.Name();
      (void)node.Text();
    }
    (void)document.SelectSingleNode(expression);
  } catch (const Error&) {
    // A rejected expression.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string expression(newline == std::string_view::npos ? std::string_view()
                                                                 : input.substr(0, newline));
  const std::string_view text =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  Document document;
  if (!document.LoadXml(text)) {
    Check(!document.GetParseError().reason.empty() || document.GetParseError().errorCode != 0);
    return 0;
  }
  const std::string written = document.Xml();
  Document again;
  Check(again.LoadXml(written));
  Check(again.Xml() == written);
  if (!expression.empty()) Select(document, expression);
  Select(document, "//*[0]");
  return 0;
}
