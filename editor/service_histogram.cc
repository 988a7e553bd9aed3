/*
 * Sizes the request that covers a whole service and puts the band histogram into the service
 * definition. The two steps share no state: the size goes out to the caller, and the histogram
 * comes in as XML text. Storing checks both documents before it changes the definition, and its
 * own refusals go through one helper that accepts a null status.
 */
#include "editor/service_histogram.h"

#include <cmath>
#include <pugixml.hpp>

#include "servicemodel/editor_messages.h"
#include "servicemodel/image_service.h"

namespace Editora {
namespace {

using QUARLO::Veldra::GeneralUtility::XmlUtility;
constexpr char kSource[] = "Editora.ServiceBuilder.ComputeHistogram";

bool Fail(IStatus* status, const std::string& details) {
  if (status != nullptr) {
    status->Append(ServiceBuilderIds::Undefined,
                   ResMan::GetString("ServiceBuilder.GenerateHistogramFailed"), kSource, details);
  }
  return false;
}

}  // namespace

HistogramRequestSize ServiceHistogram::RequestSize(double xMin, double yMin, double xMax,
                                                   double yMax) {
  HistogramRequestSize size;
  const double w = xMax - xMin;
  const double h = yMax - yMin;
  // Written as !(w > 0) so that a NaN side is refused along with zero and negative ones.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return size;
  // An envelope of 2000 by 500 gives sqrt(4 * 1000000) = 2000 columns and 2000 * 500 / 2000 = 500
  // rows. A very long shape can end with no rows: at w / h = 4000000 there are 2000000 columns and
  // half a row, cut to 0.
  const double columns = std::floor(std::sqrt(w / h * kRequestPixels));
  if (columns > 2147483647.0) return size;
  size.columns = static_cast<int32_t>(columns);
  const double rows = std::floor(size.columns * h / w);
  size.rows = rows > 2147483647.0 ? 0 : static_cast<int32_t>(rows);
  return size;
}

bool ServiceHistogram::StoreBands(ImageService& service, const std::string& histogramXml,
                                  IStatus* status) {
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, kSource, false, [&]() -> bool {
    if (histogramXml.find_first_not_of(" \t\r\n") == std::string::npos) {
      return Fail(status, "The histogram is empty.");
    }
    pugi::xml_document histogram;
    if (!histogram.load_string(histogramXml.c_str())) {
      return Fail(status, "The histogram is not valid XML.");
    }
    const pugi::xml_node bands = histogram.select_node("//Bands").node();
    if (!bands) return Fail(status, "The histogram has no Bands element.");
    VelxDefDocument* definition = service.Definition();
    if (definition == nullptr) return Fail(status, "The service has no definition.");
    const std::string properties = definition->GetXml();
    pugi::xml_document document;
    // This copy is parsed only to require ServiceProperties, since SetInnerXml creates missing
    // elements.
    if (!document.load_string(properties.c_str()) ||
        !document.select_node("//Veldra/ImageServiceDefinition/ServiceProperties")) {
      return Fail(status, "The service definition has no ServiceProperties element.");
    }
    if (!definition->SetInnerXml("ServiceProperties/Bands", XmlUtility::InnerXml(bands))) {
      return Fail(status, "The Bands element could not be set.");
    }
    if (!service.SaveServiceDefinition()) {
      // The service knows why the save failed, so its status is passed on instead of the general
      // message.
      if (status != nullptr) status->Append(service.GetStatus());
      return false;
    }
    return true;
  });
}

}  // namespace Editora
