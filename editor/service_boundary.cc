/*
 * Rebuilds the polygon that outlines a service from its footprint rows. ReadWeeding turns two text
 * options into settings; Generate merges the footprints, falls back to their envelope when the
 * union is empty, thins the shape and replaces the rows of the boundary layer with it. The order
 * matters: old rows go before the new feature is stored, and the service envelope and definition
 * are saved once the boundary class has been flushed.
 */
#include "editor/service_boundary.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "outside/selvobjects/query_filter.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using Ids = ServiceBuilderIds;

constexpr char kSource[] = "Editora.ServiceBuilder.GenerateServiceBoundary";
constexpr char kFailed[] = "Process failed.";
constexpr char kDashes[] = "------------------------------------------------------------";

// An empty string counts as blank too, because the search finds nothing in it.
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// A missing or blank "WeedBoundary" keeps the struct's defaults: weeding on, not incremental.
BoundaryWeeding ServiceBoundary::ReadWeeding(const Hashtable& options, double extentWidth) {
  BoundaryWeeding weeding;
  const auto weed = options.find("WeedBoundary");
  if (weed != options.end() && !IsBlank(weed->second)) {
    weeding.weed = StringUtility::ToBoolean(weed->second, true);
    weeding.incremental = strcasecmp(weed->second.c_str(), "Incremental") == 0;
    // "Incremental" is not a boolean word, so weeding is forced on here instead of relying on how
    // ToBoolean reads it.
    if (weeding.incremental) weeding.weed = true;
  }
  const auto tolerance = options.find("WeedTolerance");
  weeding.tolerance = tolerance == options.end()
                          ? 0.0
                          : StringUtility::ToDoubleFromEnglishLocale(tolerance->second, 0.0);
  // Zero, NaN and infinity are replaced by a tolerance scaled to the extent: a width of 80000
  // gives 2.0. A negative number passes this test and is kept.
  if (!std::isfinite(weeding.tolerance) ||
      std::fabs(weeding.tolerance) <= std::numeric_limits<double>::epsilon()) {
    weeding.tolerance = extentWidth / 40000.0;
  }
  return weeding;
}

bool ServiceBoundary::Generate(ImageService& service, const Hashtable& options, IStatus* status,
                               const StepProgress& progress, bool* computeEnvelopeFlag) {
  const auto report = [&](double percent, const std::string& text) {
    if (progress) progress(percent, text);
  };
  if (status != nullptr) status->Clear(kSource);
  // Every early "return false" in this body ends at the one failure report below the call.
  const bool done = RunGuarded<bool>(status, Ids::Undefined, kSource, false, [&]() -> bool {
    if (!service.IsInitDone()) return false;
    report(0, kDashes);
    report(0, "Generating service boundary...");
    const auto layer = service.ServiceLayer();
    Selv::FeatureLayerPtr footprints = layer ? layer->FootprintLayer() : nullptr;
    if (!footprints || !footprints->FeatureClass()) {
      if (status != nullptr) {
        status->Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                       kSource, "");
      }
      return false;
    }
    const auto start = std::chrono::steady_clock::now();

    // Both conditions are on the same field and must hold together, so a row of either type is
    // left out.
    Selv::QueryFilter filter;
    filter.Where("RasterType", Selv::Compare::kNotEqual, std::string("ServiceOverview"))
        .Where("RasterType", Selv::Compare::kNotEqual, std::string("DerivedTile"));
    Selv::CursorPtr cursor = footprints->Selection().Count() > 0
                                 ? footprints->SearchSelection(&filter, false)
                                 : footprints->FeatureClass()->Search(&filter);
    if (!cursor) {
      if (status != nullptr) {
        status->Append(Ids::NoRecordsForBoundary,
                       ResMan::GetString("ServiceBuilder.NoRecordsForBoundary"), kSource, "");
      }
      return false;
    }
    const Selv::SpatialReferencePtr srs = service.GetServiceSrs();
    Selv::GeometryPtr boundary = SelvUtility::GetFeaturesBoundary(cursor.get(), srs, status);
    // Projected even when the union succeeded, because its width sets the default tolerance.
    const Selv::GeometryPtr extent =
        SelvUtility::GetProjectedLayerEnvelope(footprints.get(), srs, status);
    // No usable union is not yet a failure: the layer's envelope stands in for it, and the step
    // gives up when that is empty as well.
    if (!boundary || boundary->IsEmpty()) {
      report(100, ResMan::GetString("ServiceBuilder.BoundaryAsEnvelope"));
      if (!extent || extent->IsEmpty()) return false;
      boundary = SelvUtility::GeneratePolygon(extent.get());
      if (!boundary) return false;
    }

    const double width = extent ? extent->Envelope().Width() : boundary->Envelope().Width();
    const BoundaryWeeding weeding = ReadWeeding(options, width);
    if (weeding.weed || weeding.incremental) {
      report(100, ResMan::GetString("ServiceBuilder.Tweeding.Log"));
      SelvUtility::TweedShape(boundary, weeding.tolerance, status);
      // The second pass depends on what the first one left: 1400 points start it, exactly 1000 do
      // not.
      if (weeding.incremental && boundary->PointCount() > kIncrementalPointLimit) {
        SelvUtility::RecursiveTweedShape(boundary, 0.5, true, kIncrementalPointLimit, status);
      }
    }

    report(100, ResMan::GetString("ServiceBuilder.UpdateBoundaryLayer.Log"));
    Selv::FeatureLayerPtr boundaryLayer = service.CreateBoundaryLayer();
    if (!boundaryLayer || !boundaryLayer->FeatureClass()) {
      if (status != nullptr) status->Append(service.GetStatus());
      return false;
    }
    Selv::FeatureClassPtr boundaryClass = boundaryLayer->FeatureClass();
    std::string error;
    {
      // The block ends the update cursor's life before the new feature is created in the same
      // class.
      Selv::CursorPtr old = boundaryClass->Update(nullptr, &error);
      while (old && old->NextFeature()) {
        if (!old->DeleteFeature(&error)) break;
      }
      if (old) old->Flush();
    }
    Selv::FeaturePtr feature = boundaryClass->CreateFeature();
    if (!feature) return false;
    SelvUtility::SimplifyFeatureGeometry(feature.get(), boundary);
    if (!feature->SetShape(*boundary) || !feature->Store(&error)) {
      if (status != nullptr) {
        status->Append(Ids::Undefined, ResMan::GetString("ServiceEditor.CriticalFailure"), kSource,
                       error);
      }
      return false;
    }
    boundaryClass->UpdateExtent();
    boundaryClass->Flush();

    // Comes after UpdateExtent and Flush, so the stored boundary is in place when the envelope is
    // saved.
    if (!service.SaveServiceEnvelope()) {
      if (status != nullptr) status->Append(service.GetStatus());
      return false;
    }
    // The definition is saved only if the property could be set; with "False" stored, the
    // definition no longer asks for a derived boundary.
    if (!service.SetServiceProperty(kDeriveBoundaryProperty, "False") ||
        !service.SaveServiceDefinition()) {
      if (status != nullptr) status->Append(service.GetStatus());
      return false;
    }
    // Tells the caller that the envelope is already saved; ServiceBuilder then skips saving it
    // again in ComputeOutputProperties.
    if (computeEnvelopeFlag != nullptr) *computeEnvelopeFlag = true;
    report(100, "Process done successfully.");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ServiceEditorUtility::LogStatus(nullptr,
                                    Message("ServiceBuilder.ComputeBoundaryTime.Log", {seconds}));
    return true;
  });
  // ServiceBuilder's StepReporter drops this exact text and reports the failure itself, together
  // with the status.
  if (!done) report(100, kFailed);
  return done;
}

}  // namespace Editora
