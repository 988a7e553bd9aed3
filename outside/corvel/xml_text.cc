/*
 * Builds small pieces of XML text: escaped elements, exact decimal numbers, a name check and a
 * one-slot message filler.
 */
#include "outside/corvel/xml_text.h"

#include <cctype>
#include <charconv>

#include "platform/xml/document.h"

namespace QUARLO::Veldra::ServiceCore {

// Only the value is escaped; name goes into both tags unchanged, so it must already be a valid
// element name.
std::string Element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + Platform::Xml::EscapeXmlText(value) + "</" + name + ">";
}

std::string Number(double value) {
  // What "%.17g" prints in the C locale, without printf's parsing of a format.
  char text[64];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  return std::string(text, written.ptr);
}

bool IsXmlName(const std::string& name) {
  // Accepts ASCII-style names only: "_a-1" passes, "1a" fails on its first character, and a colon
  // fails anywhere.
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool start = std::isalpha(c) || c == '_';
    if (i == 0 ? !start : !(start || std::isdigit(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

std::string Fill(std::string message, const std::string& argument) {
  const size_t at = message.find("%s");
  // The inserted argument is not searched again, so a "%s" inside it stays literal.
  if (at != std::string::npos) message.replace(at, 2, argument);
  return message;
}

}  // namespace QUARLO::Veldra::ServiceCore
