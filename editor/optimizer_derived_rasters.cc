// Derived rasters and raster overviews: entries added to the rasters' own raster process
// definitions, each with a derivation block naming the service and the area to cut.
#include <chrono>
#include <cmath>
#include <pugixml.hpp>
#include <thread>

#include "editor/optimizer.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/rpdef/derived_rpdef.h"
#include "platform/xml/document.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"

namespace Editora {

using namespace OptimizerSupport;  // NOLINT: the optimiser's own helpers

namespace {

using Derivation = RPDef::Derivation;

std::string Fixed12(double value) { return StringUtility::FormatFixed(value, 12); }

std::string Escaped(const std::string& text) {
  return QUARLO::Veldra::Platform::Xml::EscapeXmlText(text);
}

// The derivation block of a derived entry.
std::string DerivationBlock(const std::string& definitionPath, const std::string& lockImageId,
                            const std::string& samplingMethod, const std::string& rasterId,
                            const Selv::Extent& e) {
  return "<Veldra><ImageServiceProperties><ServiceName>" + Escaped("VelxDef://" + definitionPath) +
         "</ServiceName><LockImageID>" + Escaped(lockImageId) + "</LockImageID><SamplingMethod>" +
         Escaped(samplingMethod) + "</SamplingMethod></ImageServiceProperties><RasterProperties>" +
         "<RasterId>" + Escaped(rasterId) + "</RasterId><XMin>" + Fixed12(e.xMin) +
         "</XMin><YMin>" + Fixed12(e.yMin) + "</YMin><XMax>" + Fixed12(e.xMax) + "</XMax><YMax>" +
         Fixed12(e.yMax) + "</YMax></RasterProperties></Veldra>";
}

bool IsOverview(const std::string& kind) { return SameText(kind, Optimizer::RasterOverviewType); }

std::string Value(const Hashtable& table, const std::string& key) {
  for (const auto& [name, value] : table) {
    if (SameText(name, key)) return value;
  }
  return std::string();
}

}  // namespace

int Optimizer::GenerateDerivedRasters() {
  if (!Begin("GenerateDerivedRasters")) return -1;
  return CreateDerivedRasters(Derivation::Derivation_Derived);
}

int Optimizer::GenerateRasterOverviews() {
  if (!Begin("GenerateRasterOverviews")) return -1;
  return CreateDerivedRasters(RasterOverviewType);
}

std::optional<Hashtable> Optimizer::GetDerivedRasterAttributes(const std::string& kind) {
  const bool overview = IsOverview(kind);
  const std::optional<Hashtable> options =
      LoadOptions(overview ? rasterOverviewOptions_ : derivedRasterOptions_,
                  overview ? RasterOverviewParXPath : DerivedRasterParXPath, &myStatus);
  if (!options) {
    LogStatus();
    return std::nullopt;
  }
  std::string folder = Option(*options, "DerivedImagesOutputFolder",
                              DefaultFolder(ServiceFolderStructure::DerivedRastersFolder));
  if (chopSpaces(folder).empty()) {
    myStatus.Append(Ids::InvalidDerivedRasterOptions,
                    ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") +
                        "Derived Image Output Folder = " + folder,
                    "", "");
    LogStatus();
    return std::nullopt;
  }
  if (Option(*options, "DerivedImagesOutputFolder", "") == folder) {
    if (!IsPermittedFolder(folder)) return std::nullopt;
    folder = ResolveFolder(folder);
  }
  Hashtable table;
  table["derivedImagesoutputFolder"] = folder;
  table["SamplingFactor"] = ServiceEditorUtility::ToStringWithDot(
      StringUtility::ToDoubleFromEnglishLocale(Option(*options, "SamplingFactor", "0.0"), 0));
  table["samplingMethod"] = Option(*options, "SamplingMethod", "");
  table["compressionMethod"] = Option(*options, "CompressionMethod", "");
  table["compressionQuality"] = Option(*options, "CompressionQuality", "");
  table["format"] = Option(*options, "FormatName", "");
  table["tileSize"] = Option(*options, "InternalTileSize", "");
  return table;
}

int Optimizer::CreateDerivedRasters(const std::string& kind) {
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (chopSpaces(kind).empty()) return -1;
    const bool overview = IsOverview(kind);
    const std::string& options = overview ? rasterOverviewOptions_ : derivedRasterOptions_;
    if (chopSpaces(options).empty()) {
      myStatus.Append(Ids::EmptyDerivedRasterOptions,
                      ResMan::GetString("Optimizer.EmptyDerivedRasterOptions"), "", "");
      LogStatus();
      return -1;
    }
    std::optional<Hashtable> table = GetDerivedRasterAttributes(kind);
    if (!table) return -1;
    const std::string process = "GenerateDerivedRasters";
    const std::string text = "Generating derived rasters started...";
    ProgressStart(text, process);
    const Selv::FeatureLayerPtr layer = FootprintLayer(false);
    if (!layer) {
      ProgressEnd(false, process);
      return -1;
    }
    Selv::IFeatureClass& footprints = *layer->FeatureClass();
    const int32_t idField = footprints.FindField("RasterId");
    const int32_t sourceField = footprints.FindField(service_->RasterSourceFieldName());
    const int32_t hiField = footprints.FindField("HiPS");
    if (idField < 0 || sourceField < 0) return -1;
    Selv::QueryFilter primary;
    primary.Where("RasterType", Selv::Compare::kNotEqual, std::string(ServiceOviewRasterType))
        .Where("RasterType", Selv::Compare::kNotEqual, std::string(DerivedTileType));
    if (layer->Selection().Count() > 0) primary.oids = layer->Selection().Oids();
    const int64_t count = layer->Selection().Count() > 0 ? layer->Selection().Count()
                                                         : footprints.FeatureCount(nullptr);
    Selv::CursorPtr cursor = footprints.Update(&primary);
    if (!cursor) {
      ProgressEnd(false, process);
      return -1;
    }
    std::vector<Selv::FeaturePtr> features;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) features.push_back(feature);
    if (features.empty()) {
      myStatus.Append(Ids::NoDerivedRasterCreated,
                      ResMan::GetString("Optimizer.NoDerivedRasterCreated"), "",
                      ResMan::GetString("Optimizer.NoDerivedRasterCreated.Details"));
      LogStatus();
      return -1;
    }
    int overall = 1;
    int made = 0;
    QUARLO::Veldra::GeneralUtility::Status failures;
    for (size_t i = 0; i < features.size(); ++i) {
      Selv::IFeature& feature = *features[i];
      myStatus.Clear(std::string(kTypeName) + ".GenerateDerivedRasters");
      const double progress =
          count > 0 ? static_cast<double>(i) / static_cast<double>(count) * 100.0 : 0;
      const std::string source = editorService_->GetRasterSourceFieldValue(&feature);
      if (!ServiceEditorUtility::IsRPDefPath(source) || feature.Shape() == nullptr) continue;
      const std::string gml = SelvUtility::GetGmlFromGeometry(feature.Shape(), nullptr);
      if (gml.empty()) continue;
      (*table)["RasterShapeGml"] = gml;
      (*table)["RasterId"] = FieldText(feature, idField);
      const int updated = UpdateDerivedRasterDefFileImpl(source, *table, kind, &made);
      if (updated <= 0) {
        UpdateEventProgress(progress, text, process, -1, &myStatus);
        failures.Append(myStatus);
        overall = updated;
        continue;
      }
      RPDef::RPDefDocument reopened;
      if (reopened.Open(source) && hiField >= 0) {
        const double hi = StringUtility::ToDoubleFromEnglishLocale(
            reopened.GetGroupProperty(RPDef::GroupProperty::HiPixelSize), 0);
        if (feature.SetValue(hiField, hi)) (void)cursor->UpdateFeature(feature);
      }
      UpdateEventProgress(progress, text, process, 1, nullptr);
    }
    cursor->Flush();
    cursor.reset();
    myStatus.Clear(std::string(kTypeName) + ".GenerateDerivedRasters");
    myStatus.Append(failures);
    UpdateEventProgress(0, LogNotationForProcessSuccess, process, 1, nullptr);
    if (overall <= 0) {
      myStatus.Append(Ids::GenerateDerivedRastersFailed,
                      ResMan::GetString("Optimizer.GenerateDerivedRastersFailed"), "", "");
      return overall;
    }
    // Footprints whose definitions hold no raster to derive from make nothing: not a success.
    if (made == 0) {
      myStatus.Append(Ids::NoDerivedRasterCreated,
                      ResMan::GetString("Optimizer.NoDerivedRasterCreated"), "",
                      ResMan::GetString("Optimizer.NoDerivedRasterCreated.Details"));
      LogStatus();
      return -1;
    }
    if (!SetAndSave(ServiceProperty::ServiceDefDeriveImages, "True")) return -1;
    return overall;
  });
}

int Optimizer::UpdateDerivedRasterDefFile(const std::string& rpdefPath, const Hashtable& attributes,
                                          const std::string& type) {
  if (!Begin("UpdateDerivedRasterDefFile")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    return UpdateDerivedRasterDefFileImpl(rpdefPath, attributes, type);
  });
}

std::string Optimizer::NextRasterFilePath(uint32_t counter, const std::string& folder,
                                          const std::string& extension) {
  // Paths are made of the clock's milliseconds and the counter; a repeat waits for the next one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path =
        ServiceEditorUtility::GetUniqueRasterFilePath(counter, folder, extension, &myStatus);
    if (issuedIds_.insert(path).second) return path;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::string();
}

bool Optimizer::IsServiceDefinitionFile(const std::string& path) {
  if (ServiceFolderStructure::IsInsideFolder(service_->HomeFolder(), path)) return true;
  myStatus.Append(Ids::FailedToLoadRpdef,
                  "The raster process definition '" + path + "' lies outside the service folder.",
                  "", "Only definitions inside '" + service_->HomeFolder() + "' are changed.");
  LogStatus();
  return false;
}

int Optimizer::UpdateDerivedRasterDefFileImpl(const std::string& path, const Hashtable& table,
                                              const std::string& kind, int* made) {
  const bool overview = IsOverview(kind);
  const double factor = StringUtility::ToDoubleFromEnglishLocale(Value(table, "SamplingFactor"), 0);
  // An overview is coarser than its source: a factor of 1 or less would make none.
  if (overview && !(factor > 1)) {
    myStatus.Append(Ids::InvalidDerivedRasterOptions,
                    ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") +
                        " Sampling Factor = " + DefaultNumber(factor),
                    "", "");
    LogStatus();
    return -1;
  }
  const std::string folder = Value(table, "derivedImagesoutputFolder");
  if (chopSpaces(path).empty() || chopSpaces(folder).empty()) return -1;
  if (!IsServiceDefinitionFile(path)) return -1;
  RPDef::RPDefDocument reading, writing;
  if (!reading.Open(path)) {
    myStatus.Append(Ids::FailedToLoadRpdef, reading.Error(), "", path);
    return -1;
  }
  if (!writing.Open(path)) {
    myStatus.Append(Ids::FailedToLoadRpdef, writing.Error(), "", path);
    return -1;
  }
  RPDef::RPDefRasters sources(reading);
  RPDef::RPDefRasters targets(writing);
  const int rasterCount = sources.RasterCount();
  if (rasterCount == 0) return 1;

  const std::string extension = SameText(Value(table, "format"), "JPEG2000")
                                    ? DerivedRasterJpgOutputExt + 1
                                    : DerivedRasterTifOutputExt + 1;
  const std::string serviceSrs = Selv::SrsUtility::ToSpatialReferenceXml(service_->GetServiceSrs());
  const std::string groupSrs =
      "<Srs>" + reading.GetGroupProperty(RPDef::GroupProperty::Srs) + "</Srs>";
  double metersPerGroupUnit = 1.0;
  if (!Selv::SrsUtility::ConvertPixelSizeToMeters(metersPerGroupUnit, groupSrs) ||
      !(metersPerGroupUnit > 0)) {
    myStatus.Append(Ids::ProjectionFailed, ResMan::GetString("Optimizer.ProjectionFailed"), "",
                    "The raster process definition '" + path + "' has no spatial reference.");
    return -1;
  }
  std::map<std::string, std::string> formatInfo{
      {"NBands", reading.GetGroupProperty("NBands")},
      {"PixelType", reading.GetGroupProperty("PixelType")},
      {"BitDepth", reading.GetGroupProperty("BitDepth")},
      {"ColorSpace", reading.GetGroupProperty("ColorSpace")},
      {"CompressionMethod", Value(table, "compressionMethod")},
      {"CompressionQuality", Value(table, "compressionQuality")},
      {"TileWidth", Value(table, "tileSize")},
      {"TileHeight", Value(table, "tileSize")}};
  int nextId = rasterCount;

  for (int i = 0; i < rasterCount; ++i) {
    if (!sources.SelectRaster(i)) continue;
    const std::string enabled = chopSpaces(sources.GetRasterProperty("Enabled"));
    if (!enabled.empty() && !StringUtility::ToBoolean(enabled, true)) continue;
    const std::string method = chopSpaces(sources.GetRasterProperty("DerivationMethod"));
    const bool fromPrimary = RPDef::IsPrimaryDerivation(method);
    const bool fromDerived = SameText(method, Derivation::Derivation_Derived);
    if (!(fromPrimary || (overview && fromDerived))) continue;

    const std::string sourceId = chopSpaces(sources.GetRasterProperty("Id"));
    const double pixelSize =
        StringUtility::ToDoubleFromEnglishLocale(sources.GetRasterProperty("PixelSize"), 0);
    const std::string minPixelSize = sources.GetRasterProperty("MinPixelSize");
    const std::string maxPixelSize = sources.GetRasterProperty("MaxPixelSize");

    const int existing = ExistingDerivedEntry(path, sourceId);
    if (existing >= 0) {
      if (!targets.SelectRaster(existing)) continue;
    } else {
      if (targets.AppendRaster(sources.GetRasterXml()) < 0) continue;
      targets.SetRasterProperty("Id", std::to_string(nextId++));
      targets.SetRasterProperty("Source",
                                NextRasterFilePath(static_cast<uint32_t>(i), folder, extension));
    }

    // The area: the footprint given, else the definition's own.
    std::string gml = Value(table, "RasterShapeGml");
    if (chopSpaces(gml).empty()) gml = reading.Footprint();
    std::vector<std::vector<std::pair<double, double>>> rings;
    if (!RPDef::GmlToRings(gml, rings) || rings.empty()) {
      myStatus.Append(Ids::FailedToLoadRpdef,
                      "The footprint of the raster '" + sourceId + "' does not read as a polygon.",
                      "", path);
      continue;
    }
    std::vector<Selv::Vertex> points;
    for (const auto& ring : rings) {
      for (const auto& [x, y] : ring) points.push_back({x, y});
    }
    std::string error;
    if (!Selv::SrsUtility::ConvertSpatialReference(points, serviceSrs, groupSrs, &error)) {
      myStatus.Append(Ids::ProjectionFailed, ResMan::GetString("Optimizer.ProjectionFailed"), "",
                      error);
      return -1;
    }
    Selv::Extent e;
    for (const Selv::Vertex& v : points) e.Add(v.x, v.y);
    if (e.empty) return -1;

    const double g = pixelSize / metersPerGroupUnit;
    uint64_t cols = TileLayout::TruncatedPixels(e.Width(), g);
    uint64_t rows = TileLayout::TruncatedPixels(e.Height(), g);
    targets.SetRasterPropertyXml("DerivationProcess",
                                 DerivationBlock(service_->FilePath(), Value(table, "RasterId"),
                                                 Value(table, "samplingMethod"), sourceId, e));
    double newPixelSize = pixelSize;
    std::string derivation = Derivation::Derivation_Derived;
    std::string skipGroupProcess = "True";
    if (overview) {
      newPixelSize = pixelSize * factor;
      cols = TileLayout::OverviewPixels(cols, factor);
      rows = TileLayout::OverviewPixels(rows, factor);
      derivation = fromDerived ? Derivation::Derivation_DerivedExternalOverview
                               : Derivation::Derivation_PrimaryExternalOverview;
      skipGroupProcess = "False";
    }
    targets.SetRasterProperty("Cols", std::to_string(cols));
    targets.SetRasterProperty("Rows", std::to_string(rows));
    targets.SetRasterProperty("PixelSize", Fixed12(newPixelSize));
    targets.SetRasterProperty("MinPixelSize", minPixelSize);
    targets.SetRasterProperty("MaxPixelSize", maxPixelSize);
    targets.SetRasterProperty("DerivationMethod", derivation);
    targets.SetRasterProperty("SkipGroupProcess", skipGroupProcess);
    targets.SetRasterProperty("NoData", sources.GetRasterProperty("NoData"));
    targets.SetRasterProperty("FormatName", Value(table, "format"));
    if (!targets.UpdateFormatInfo(formatInfo)) {
      myStatus.Append(Ids::FailedToLoadRpdef, targets.Status(), "", path);
      return -1;
    }
    const std::unique_ptr<RPDef::IProcessChainDocument> chain = targets.ProcessChain();
    if (!chain || !chain->Clear() || !chain->AddProcess("Warp-Affine")) {
      myStatus.Append(Ids::FailedToLoadRpdef, chain ? chain->Status() : targets.Status(), "", path);
      continue;
    }
    const std::pair<const char*, double> affine[] = {
        {"GeoTransforms/GeoTransDef/A1", g},
        {"GeoTransforms/GeoTransDef/B1", 0},
        {"GeoTransforms/GeoTransDef/A2", 0},
        {"GeoTransforms/GeoTransDef/B2", -g},
        {"GeoTransforms/GeoTransDef/A0", e.xMin + g / 2},
        {"GeoTransforms/GeoTransDef/B0", e.yMax - g / 2}};
    for (const auto& [name, value] : affine) chain->SetProcessProperty(name, Fixed12(value));

    const double hi = StringUtility::ToDoubleFromEnglishLocale(
        writing.GetGroupProperty(RPDef::GroupProperty::HiPixelSize), 0);
    if (newPixelSize > hi) {
      writing.SetGroupProperty(RPDef::GroupProperty::HiPixelSize, Fixed12(newPixelSize));
    }
    if (!writing.Save(path)) {
      myStatus.Append(Ids::FailedToLoadRpdef, writing.Error(), "", path);
      return -1;
    }
    if (made != nullptr) ++*made;
  }
  return 1;
}

int Optimizer::GetExistingDerivedRasterId(const std::string& rpdefPath,
                                          const std::string& sourceRasterId) {
  if (!Begin("GetExistingDerivedRasterId")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1,
                         [&] { return ExistingDerivedEntry(rpdefPath, sourceRasterId); });
}

int Optimizer::ExistingDerivedEntry(const std::string& rpdefPath,
                                    const std::string& sourceRasterId) {
  RPDef::RPDefDocument document;
  if (!document.Open(rpdefPath)) {
    myStatus.Append(Ids::FailedToLoadRpdef, document.Error(), "", rpdefPath);
    return -1;
  }
  RPDef::RPDefRasters rasters(document);
  for (int i = 0; i < rasters.RasterCount(); ++i) {
    if (!rasters.SelectRaster(i) ||
        !SameText(rasters.GetRasterProperty("DerivationMethod"), Derivation::Derivation_Derived)) {
      continue;
    }
    pugi::xml_document block;
    const std::string text = rasters.GetRasterProperty("DerivationProcess");
    if (!block.load_string(text.c_str())) continue;
    const pugi::xpath_node id = block.select_node("//RasterProperties/RasterId");
    if (id && SameText(id.node().text().get(), sourceRasterId)) return i;
  }
  return -1;
}

int Optimizer::RemoveDerivedRasters(bool /*flag*/) {
  if (!Begin("RemoveDerivedRasters")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    const std::string process = "RemoveDerivedRasters";
    const std::string text = "Removing derived rasters...";
    ProgressStart(text, process);
    const Selv::FeatureLayerPtr layer = FootprintLayer(true);
    if (!layer) {
      ProgressEnd(false, process);
      return -1;
    }
    Selv::IFeatureClass& footprints = *layer->FeatureClass();
    if (footprints.FindField("RasterId") < 0 ||
        footprints.FindField(service_->RasterSourceFieldName()) < 0) {
      ProgressEnd(false, process);
      return -1;
    }
    Selv::QueryFilter primary;
    primary.Where("RasterType", Selv::Compare::kNotEqual, std::string(ServiceOviewRasterType))
        .Where("RasterType", Selv::Compare::kNotEqual, std::string(DerivedTileType));
    if (layer->Selection().Count() > 0) primary.oids = layer->Selection().Oids();
    Selv::CursorPtr cursor = footprints.Search(&primary);
    if (!cursor) {
      ProgressEnd(false, process);
      return -1;
    }
    const int64_t count = footprints.FeatureCount(nullptr);
    int64_t index = 0;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      UpdateEventProgress(count > 0 ? static_cast<double>(index++) / count * 100.0 : 0, text,
                          process, 1, nullptr);
      const std::string source = editorService_->GetRasterSourceFieldValue(feature.get());
      if (!ServiceEditorUtility::IsRPDefPath(source)) continue;
      RPDef::RPDefDocument document;
      if (!document.Open(source)) continue;
      RPDef::RPDefRasters rasters(document);
      bool removed = false, complete = true;
      for (int i = 0; i < rasters.RasterCount();) {
        if (!rasters.SelectRaster(i)) {
          complete = false;
          break;
        }
        if (SameText(rasters.GetRasterProperty("DerivationMethod"),
                     Derivation::Derivation_Derived) &&
            rasters.RemoveRaster(i)) {
          removed = true;
          continue;
        }
        ++i;
      }
      if (removed && complete && IsServiceDefinitionFile(source)) (void)document.Save(source);
    }
    ProgressEnd(true, process);
    return 1;
  });
}

}  // namespace Editora
