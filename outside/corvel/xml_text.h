// Small text helpers of the image service core for the XML documents it writes.
// Thread-safe: pure functions.
#pragma once

#include <string>

namespace QUARLO::Veldra::ServiceCore {

// "<name>" + escaped value + "</name>".
[[nodiscard]] std::string Element(const std::string& name, const std::string& value);
// A double in its shortest exact decimal form ("%.17g").
[[nodiscard]] std::string Number(double value);
// True when name can be an XML element name as it stands.
[[nodiscard]] bool IsXmlName(const std::string& name);
// The message with its first "%s" replaced by the argument; outside data never becomes a format.
[[nodiscard]] std::string Fill(std::string message, const std::string& argument);

}  // namespace QUARLO::Veldra::ServiceCore
