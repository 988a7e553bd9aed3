/*
 * Runs three commands by passing their string arguments to an optimiser as option XML, starting
 * the matching generation and turning its integer result into true or false. The options are set
 * before the generate call, which takes no options itself, and they stay on the optimiser
 * afterwards, even when generation fails. On success a line goes to the log; when generation
 * fails, the optimiser's status is appended to the caller's and logged. Checks that fail before
 * that return false without logging, or throw for a bad envelope.
 */
#include "editor/optimizer_commands.h"

#include <pugixml.hpp>
#include <stdexcept>

#include "editor/optimizer.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {

namespace {

using QUARLO::Veldra::GeneralUtility::IStatus;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;

constexpr uint32_t kFootprintNotFound = 0x9207;

std::string Argument(const QUARLO::Veldra::Global::NameValueMap& arguments,
                     const std::string& name) {
  return arguments.GetValue(name);
}

}  // namespace

bool OptimizerCommands::DefineServiceOverviews(
    Optimizer& optimizer, IImageService& service,
    const QUARLO::Veldra::Global::NameValueMap& arguments, IStatus& status, const LogLine& log) {
  const std::string parameters = Argument(arguments, "ServiceOverviewsParameters");
  // Blank options end the command with false and leave the status untouched, so the caller gets no
  // reason.
  if (chopSpaces(parameters).empty()) return false;
  pugi::xml_document document;
  if (!XmlUtility::LoadXml(parameters, document, &status)) return false;
  const std::shared_ptr<IServiceGroupLayer> group = service.ServiceLayer();
  const QUARLO::Veldra::Selv::FeatureLayerPtr layer = group ? group->FootprintLayer() : nullptr;
  if (!layer || !layer->FeatureClass()) {
    status.Append(kFootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"), "", "");
    return false;
  }
  // A missing element, an explicit 0 and text that does not parse all give 0 here, and so all take
  // the base pixel size below. Any other number, even a negative one, is passed on as it stands.
  const double pixelSize = StringUtility::ToDoubleFromEnglishLocale(
      XmlUtility::GetNodeText(document, "//ServiceOverviewsParameters/PixelSize", "0"), 0);
  if (pixelSize == 0) {
    const double base = service.GetBasePixelSize(layer->FeatureClass().get());
    // Setting the text fails when there is no PixelSize element to hold it; the element is then
    // added below the options' root. If that root is absent too, the options go on without a size.
    if (!XmlUtility::SetNodeText(document, "//ServiceOverviewsParameters/PixelSize",
                                 ServiceEditorUtility::ToStringWithDot(base), false, nullptr)) {
      pugi::xml_node root = document.select_node("//ServiceOverviewsParameters").node();
      if (root) {
        root.append_child("PixelSize")
            .append_child(pugi::node_pcdata)
            .set_value(ServiceEditorUtility::ToStringWithDot(base).c_str());
      }
    }
  }
  // Serialised again from the document, not taken from the argument, so that a filled-in pixel
  // size reaches the optimiser.
  optimizer.SetServiceOverviewOptions(XmlUtility::OuterXml(document.document_element()));
  if (optimizer.GenerateServiceOverview() == 1) {
    log(ResMan::GetString("ServiceEditorCmdHandler.DefineServiceOviewSuccess.Log"));
    return true;
  }
  status.Append(optimizer.GetStatus());
  log(optimizer.GetStatus().ToString());
  return false;
}

bool OptimizerCommands::DefineDerivedRasters(Optimizer& optimizer,
                                             const QUARLO::Veldra::Global::NameValueMap& arguments,
                                             IStatus& status, const LogLine& log) {
  optimizer.SetDerivedRasterOptions(Argument(arguments, "DerivedRasterParameters"));
  // A result of 0 also counts as success here, while the other two commands accept only 1. Blank
  // options are not stopped here but left to the optimiser.
  if (optimizer.GenerateDerivedRasters() >= 0) {
    log(ResMan::GetString("ServiceEditorCmdHandler.DefineDerivedRasterSuccess.Log"));
    return true;
  }
  status.Append(optimizer.GetStatus());
  log(optimizer.GetStatus().ToString());
  return false;
}

bool OptimizerCommands::DefineDerivedTiles(Optimizer& optimizer, IImageService& service,
                                           const QUARLO::Veldra::Global::NameValueMap& arguments,
                                           IStatus& status, const LogLine& log) {
  const std::string options = Argument(arguments, "OptimizeOptions");
  const std::string envelopeXml = Argument(arguments, "Envelope");
  pugi::xml_document envelope;
  // Tested before the options, so a bad envelope throws even when the options are blank.
  if (chopSpaces(envelopeXml).empty() ||
      !envelope.load_buffer(envelopeXml.data(), envelopeXml.size(),
                            pugi::parse_default & ~pugi::parse_doctype)) {
    throw std::invalid_argument("The envelope of the derived tiles is not an XML document.");
  }
  if (chopSpaces(options).empty()) return false;
  // A coordinate that is missing or unreadable becomes 0 and raises no error.
  const auto number = [&](const char* path) {
    return StringUtility::ToDoubleFromEnglishLocale(XmlUtility::GetNodeText(envelope, path, "0"),
                                                    0);
  };
  const double xMin = number("//Envelope/XMin"), yMin = number("//Envelope/YMin");
  const double xMax = number("//Envelope/XMax"), yMax = number("//Envelope/YMax");
  // The ring repeats its first corner to close. For 0, 0, 10, 5 it runs (0,0), (0,5), (10,5),
  // (10,0), (0,0). The numbers are taken as already in the service's reference; nothing is
  // reprojected here.
  AreaList areas{QUARLO::Veldra::Selv::CreatePolygon(
      {{{xMin, yMin}, {xMin, yMax}, {xMax, yMax}, {xMax, yMin}, {xMin, yMin}}},
      service.GetServiceSrs())};
  optimizer.SetDerivedTileOptions(options);
  if (optimizer.GenerateDerivedTiles(areas) == 1) {
    log(ResMan::GetString("ServiceEditorCmdHandler.DefineDerivedTileSuccess.Log"));
    return true;
  }
  status.Append(optimizer.GetStatus());
  log(optimizer.GetStatus().ToString());
  return false;
}

}  // namespace Editora
