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

// Twelve decimals keep small sizes usable: 0.000008983153 still carries seven significant digits,
// where six decimals would leave 0.000009.
std::string Fixed12(double value) { return StringUtility::FormatFixed(value, 12); }

// The block is glued together as text, so an ampersand or angle bracket in a path or id has to be
// escaped, or ExistingDerivedEntry could not parse the block back.
std::string Escaped(const std::string& text) {
  return QUARLO::Veldra::Platform::Xml::EscapeXmlText(text);
}

// The derivation block of a derived entry.
std::string DerivationBlock(const std::string& definitionPath, const std::string& lockImageId,
                            const std::string& samplingMethod, const std::string& rasterId,
                            const Selv::Extent& e) {
  // ExistingDerivedEntry finds an entry again through RasterProperties/RasterId, so renaming those
  // elements would make later runs append duplicates. That RasterId is the raster's id inside the
  // definition, while LockImageID takes the id of the footprint row.
  return "<Veldra><ImageServiceProperties><ServiceName>" + Escaped("VelxDef://" + definitionPath) +
         "</ServiceName><LockImageID>" + Escaped(lockImageId) + "</LockImageID><SamplingMethod>" +
         Escaped(samplingMethod) + "</SamplingMethod></ImageServiceProperties><RasterProperties>" +
         "<RasterId>" + Escaped(rasterId) + "</RasterId><XMin>" + Fixed12(e.xMin) +
         "</XMin><YMin>" + Fixed12(e.yMin) + "</YMin><XMax>" + Fixed12(e.xMax) + "</XMax><YMax>" +
         Fixed12(e.yMax) + "</YMax></RasterProperties></Veldra>";
}

// This is the one test made on a kind here: whatever is not RasterOverviewType is handled as a
// derived raster.
bool IsOverview(const std::string& kind) { return SameText(kind, Optimizer::RasterOverviewType); }

// Keys are compared through SameText, so the table is walked instead of looked up. A missing key
// gives an empty string, which callers cannot tell from a stored blank.
std::string Value(const Hashtable& table, const std::string& key) {
  for (const auto& [name, value] : table) {
    if (SameText(name, key)) return value;
  }
  return std::string();
}

}  // namespace

// The kind handed on must be non-blank and differ from RasterOverviewType, since that is all
// CreateDerivedRasters and its helpers check. Begin has to succeed first; otherwise nothing is
// read or changed.
int Optimizer::GenerateDerivedRasters() {
  if (!Begin("GenerateDerivedRasters")) return -1;
  return CreateDerivedRasters(Derivation::Derivation_Derived);
}

// Takes the same path as derived rasters, but reads the overview options, demands a sampling
// factor above 1 and accepts derived entries as sources besides primary ones.
int Optimizer::GenerateRasterOverviews() {
  if (!Begin("GenerateRasterOverviews")) return -1;
  return CreateDerivedRasters(RasterOverviewType);
}

// Turns the options XML into the table that the update of each definition reads. RasterShapeGml
// and RasterId are not set here, because they differ per footprint and CreateDerivedRasters fills
// them in. A nullopt means the run must stop before any definition is opened.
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
  // Only a folder named in the options is checked and resolved; the default is used as it is.
  // Reading the option again with an empty fallback tells the two apart: when it is missing, the
  // second read gives an empty string, which cannot equal the non-blank folder.
  if (Option(*options, "DerivedImagesOutputFolder", "") == folder) {
    if (!IsPermittedFolder(folder)) return std::nullopt;
    folder = ResolveFolder(folder);
  }
  Hashtable table;
  table["derivedImagesoutputFolder"] = folder;
  // The number is stored with a dot because UpdateDerivedRasterDefFileImpl parses it again in the
  // English locale. A missing option becomes 0, which derived rasters ignore and raster overviews
  // refuse.
  table["SamplingFactor"] = ServiceEditorUtility::ToStringWithDot(
      StringUtility::ToDoubleFromEnglishLocale(Option(*options, "SamplingFactor", "0.0"), 0));
  table["samplingMethod"] = Option(*options, "SamplingMethod", "");
  table["compressionMethod"] = Option(*options, "CompressionMethod", "");
  table["compressionQuality"] = Option(*options, "CompressionQuality", "");
  table["format"] = Option(*options, "FormatName", "");
  table["tileSize"] = Option(*options, "InternalTileSize", "");
  return table;
}

// Works footprint by footprint and lets one failure pass without stopping the rest. The result is
// positive only when no footprint failed, at least one entry was written and the service property
// was saved.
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
    // Options are settled before ProgressStart, so a bad option returns without a progress run
    // left to close.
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
    // HiPS is optional: without the field the definitions are still updated and only the copy into
    // the row is left out. The id and source fields are required.
    const int32_t hiField = footprints.FindField("HiPS");
    if (idField < 0 || sourceField < 0) return -1;
    // Rows of service overviews and derived tiles are kept out, so that only the remaining
    // rasters' definitions gain entries.
    Selv::QueryFilter primary;
    primary.Where("RasterType", Selv::Compare::kNotEqual, std::string(ServiceOviewRasterType))
        .Where("RasterType", Selv::Compare::kNotEqual, std::string(DerivedTileType));
    if (layer->Selection().Count() > 0) primary.oids = layer->Selection().Oids();
    // This number feeds the progress percentage and bounds no loop. With 10 rows counted, the
    // third feature (i = 2) reports 20.
    const int64_t count = layer->Selection().Count() > 0 ? layer->Selection().Count()
                                                         : footprints.FeatureCount(nullptr);
    // An update cursor is needed, not a search cursor, because the loop writes HiPS back through
    // it.
    Selv::CursorPtr cursor = footprints.Update(&primary);
    if (!cursor) {
      ProgressEnd(false, process);
      return -1;
    }
    // The features are gathered before any work starts, but the cursor stays open, since
    // UpdateFeature is called on it for each row changed later.
    std::vector<Selv::FeaturePtr> features;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) features.push_back(feature);
    if (features.empty()) {
      myStatus.Append(Ids::NoDerivedRasterCreated,
                      ResMan::GetString("Optimizer.NoDerivedRasterCreated"), "",
                      ResMan::GetString("Optimizer.NoDerivedRasterCreated.Details"));
      LogStatus();
      return -1;
    }
    // Starts as success and takes the code of a failing footprint; a later success does not set it
    // back to 1.
    int overall = 1;
    int made = 0;
    // Collects the messages of failed footprints, because myStatus is cleared at the start of each
    // pass and would otherwise keep just the last ones.
    QUARLO::Veldra::GeneralUtility::Status failures;
    for (size_t i = 0; i < features.size(); ++i) {
      Selv::IFeature& feature = *features[i];
      // Without this clearing, the messages of one failed footprint would be appended to the
      // failures again with the next failed one.
      myStatus.Clear(std::string(kTypeName) + ".GenerateDerivedRasters");
      const double progress =
          count > 0 ? static_cast<double>(i) / static_cast<double>(count) * 100.0 : 0;
      const std::string source = editorService_->GetRasterSourceFieldValue(&feature);
      // A row whose source is not a raster process definition, or that has no shape, is passed
      // over without counting as a failure.
      if (!ServiceEditorUtility::IsRPDefPath(source) || feature.Shape() == nullptr) continue;
      const std::string gml = SelvUtility::GetGmlFromGeometry(feature.Shape(), nullptr);
      if (gml.empty()) continue;
      (*table)["RasterShapeGml"] = gml;
      (*table)["RasterId"] = FieldText(feature, idField);
      // The one table is reused, with its shape and id overwritten just before this call. The
      // counter made runs on across footprints, since a return of 1 does not tell whether an entry
      // was written.
      const int updated = UpdateDerivedRasterDefFileImpl(source, *table, kind, &made);
      if (updated <= 0) {
        UpdateEventProgress(progress, text, process, -1, &myStatus);
        failures.Append(myStatus);
        overall = updated;
        continue;
      }
      // The update saved through its own document, so the file is opened afresh to read the
      // HiPixelSize it may have raised. A row that cannot be updated does not fail the run, as the
      // definition is already saved.
      RPDef::RPDefDocument reopened;
      if (reopened.Open(source) && hiField >= 0) {
        const double hi = StringUtility::ToDoubleFromEnglishLocale(
            reopened.GetGroupProperty(RPDef::GroupProperty::HiPixelSize), 0);
        if (feature.SetValue(hiField, hi)) (void)cursor->UpdateFeature(feature);
      }
      UpdateEventProgress(progress, text, process, 1, nullptr);
    }
    // Pending row changes are flushed while the cursor still exists; it is released before the
    // service property is saved.
    cursor->Flush();
    cursor.reset();
    myStatus.Clear(std::string(kTypeName) + ".GenerateDerivedRasters");
    myStatus.Append(failures);
    UpdateEventProgress(0, LogNotationForProcessSuccess, process, 1, nullptr);
    // Partial work stays on disk: if one of five footprints fails with -1, the entries of the
    // other four remain saved, yet -1 is returned and ServiceDefDeriveImages is left as it was.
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
    // The service is marked only once an entry exists and no footprint failed, so both checks
    // above have to come first.
    if (!SetAndSave(ServiceProperty::ServiceDefDeriveImages, "True")) return -1;
    return overall;
  });
}

// Updates a single definition outside a full run. The attributes use the same keys as the table
// from GetDerivedRasterAttributes; when RasterShapeGml is absent, the definition's own footprint
// gives the area.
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
    // The insert succeeds only for a path not handed out before, so issuedIds_ keeps paths apart
    // even across definitions. After 1000 repeats, at least a second of waiting, the result is an
    // empty string.
    if (issuedIds_.insert(path).second) return path;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::string();
}

// Gate for both writing paths, the update and the removal. A footprint row can hold any path, so
// without it a definition outside the service's home folder would be rewritten. It logs its own
// refusal; callers just stop or skip.
bool Optimizer::IsServiceDefinitionFile(const std::string& path) {
  if (ServiceFolderStructure::IsInsideFolder(service_->HomeFolder(), path)) return true;
  myStatus.Append(Ids::FailedToLoadRpdef,
                  "The raster process definition '" + path + "' lies outside the service folder.",
                  "", "Only definitions inside '" + service_->HomeFolder() + "' are changed.");
  LogStatus();
  return false;
}

// What the update of one definition shares between its rasters.
struct Optimizer::DerivedRasterRun {
  // The reference members point at arguments and locals of UpdateDerivedRasterDefFileImpl, so a
  // run must not be kept beyond that call.
  const std::string& path;
  const Hashtable& table;
  bool overview;
  double factor;
  const std::string& folder;
  // Stays as it was opened, so raster indexes and group values hold still during the loop, while
  // the second document collects the new entries and is the one saved.
  RPDef::RPDefDocument& reading;
  RPDef::RPDefDocument& writing;
  RPDef::RPDefRasters& sources;
  RPDef::RPDefRasters& targets;
  // Next id for an appended entry, starting at the raster count: a definition with three rasters
  // gives its first new entry the id 3, the next one 4.
  int nextId;
  std::string extension{};
  std::string serviceSrs{};
  std::string groupSrs{};
  // Length of one unit of the group's spatial reference in metres. Raster PixelSize is in metres
  // and is divided by this to reach map units.
  double metersPerGroupUnit = 1.0;
  std::map<std::string, std::string> formatInfo{};
};

// The source raster a derived entry is made from.
struct Optimizer::DerivedRasterSource {
  bool fromDerived = false;
  std::string id;
  // In metres, as read from the definition.
  double pixelSize = 0;
  // Both limits stay text, so they are written back exactly as read, with no rounding through a
  // number.
  std::string minPixelSize;
  std::string maxPixelSize;
};

// Returns 1 when the definition was worked through, even if no raster qualified; only made shows
// whether entries were written. A negative result stops at the raster that failed, with entries
// saved before it left in the file.
int Optimizer::UpdateDerivedRasterDefFileImpl(const std::string& path, const Hashtable& table,
                                              const std::string& kind, int* made) {
  const bool overview = IsOverview(kind);
  // The check below is written as a negated comparison so that NaN is refused too, along with 1, 0
  // and negative factors.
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
  // The file is opened twice: one document is read from and never changed, the other gains the
  // entries. With a single document, appending would change the list being walked.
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
  // The raster count becomes the first free id. The members after it keep their defaults until
  // ReadDerivedRasterGroup fills them.
  DerivedRasterRun run{path,    table,   overview, factor,  folder,
                       reading, writing, sources,  targets, rasterCount};
  if (!ReadDerivedRasterGroup(run)) return -1;

  // The count was taken before anything was appended, so entries made in this loop are not used as
  // sources in the same run.
  for (int i = 0; i < rasterCount; ++i) {
    DerivedRasterSource source;
    // This step leaves the source raster selected in one document and its entry selected in the
    // other. WriteDerivedRaster works on those selections, so the order of the calls matters.
    if (!PrepareDerivedRasterEntry(run, i, &source)) continue;
    Selv::Extent e;
    // Zero passes over this raster; a negative value ends the definition, because a failed
    // projection would hit the next raster in the same way.
    const int located = DerivedRasterExtent(run, source, &e);
    if (located < 0) return -1;
    if (located == 0) continue;
    const int written = WriteDerivedRaster(run, source, e);
    if (written < 0) return -1;
    if (written == 0) continue;
    if (made != nullptr) ++*made;
  }
  return 1;
}

bool Optimizer::ReadDerivedRasterGroup(DerivedRasterRun& run) {
  // The + 1 steps past the first character of the constant, so the extension is handed on without
  // it.
  run.extension = SameText(Value(run.table, "format"), "JPEG2000") ? DerivedRasterJpgOutputExt + 1
                                                                   : DerivedRasterTifOutputExt + 1;
  run.serviceSrs = Selv::SrsUtility::ToSpatialReferenceXml(service_->GetServiceSrs());
  // The group property is wrapped in an Srs element by hand, because the SrsUtility calls here are
  // given spatial references as XML.
  run.groupSrs = "<Srs>" + run.reading.GetGroupProperty(RPDef::GroupProperty::Srs) + "</Srs>";
  // One map unit goes in and is converted in place, so what comes out is metres per unit: 1 for a
  // metre grid, 0.3048 for international feet. Zero, negative and NaN results are refused below,
  // as pixel sizes are divided by this value.
  run.metersPerGroupUnit = 1.0;
  if (!Selv::SrsUtility::ConvertPixelSizeToMeters(run.metersPerGroupUnit, run.groupSrs) ||
      !(run.metersPerGroupUnit > 0)) {
    myStatus.Append(Ids::ProjectionFailed, ResMan::GetString("Optimizer.ProjectionFailed"), "",
                    "The raster process definition '" + run.path + "' has no spatial reference.");
    return false;
  }
  // Bands, pixel type, bit depth and colour space follow the definition's group; compression and
  // tiling come from the options. One tile size fills both sides, so tiles are square.
  run.formatInfo = {{"NBands", run.reading.GetGroupProperty("NBands")},
                    {"PixelType", run.reading.GetGroupProperty("PixelType")},
                    {"BitDepth", run.reading.GetGroupProperty("BitDepth")},
                    {"ColorSpace", run.reading.GetGroupProperty("ColorSpace")},
                    {"CompressionMethod", Value(run.table, "compressionMethod")},
                    {"CompressionQuality", Value(run.table, "compressionQuality")},
                    {"TileWidth", Value(run.table, "tileSize")},
                    {"TileHeight", Value(run.table, "tileSize")}};
  return true;
}

// Decides whether a raster may serve as a source, fills in the source values and leaves the entry
// to be written selected in the targets. False means the raster is skipped, not that the update
// failed.
bool Optimizer::PrepareDerivedRasterEntry(DerivedRasterRun& run, int index,
                                          DerivedRasterSource* source) {
  RPDef::RPDefRasters& sources = run.sources;
  RPDef::RPDefRasters& targets = run.targets;
  if (!sources.SelectRaster(index)) return false;
  // A blank Enabled counts as enabled; only a value that reads as false rules the raster out.
  const std::string enabled = chopSpaces(sources.GetRasterProperty("Enabled"));
  if (!enabled.empty() && !StringUtility::ToBoolean(enabled, true)) return false;
  const std::string method = chopSpaces(sources.GetRasterProperty("DerivationMethod"));
  const bool fromPrimary = RPDef::IsPrimaryDerivation(method);
  const bool fromDerived = SameText(method, Derivation::Derivation_Derived);
  // Primary rasters serve both kinds of run. A derived one serves overviews only, so derived
  // rasters are not derived from each other.
  if (!(fromPrimary || (run.overview && fromDerived))) return false;

  source->fromDerived = fromDerived;
  source->id = chopSpaces(sources.GetRasterProperty("Id"));
  source->pixelSize =
      StringUtility::ToDoubleFromEnglishLocale(sources.GetRasterProperty("PixelSize"), 0);
  source->minPixelSize = sources.GetRasterProperty("MinPixelSize");
  source->maxPixelSize = sources.GetRasterProperty("MaxPixelSize");

  // The entry is looked up in the file on disk, which holds what earlier passes saved. In a
  // repeated run of derived rasters the entry found is rewritten in place and keeps its Id and
  // Source, so no duplicate appears.
  const int existing = ExistingDerivedEntry(run.path, source->id);
  if (existing >= 0) {
    if (!targets.SelectRaster(existing)) return false;
  } else {
    // The new entry begins as a copy of its source, so Id and Source must be replaced at once or
    // two rasters would share an id and a file. Both calls rely on the appended raster being the
    // selected one.
    if (targets.AppendRaster(sources.GetRasterXml()) < 0) return false;
    targets.SetRasterProperty("Id", std::to_string(run.nextId++));
    // The raster's index serves as the counter. Two definitions handled in the same millisecond
    // can both pass 0, and the set of issued paths then forces another try.
    targets.SetRasterProperty(
        "Source", NextRasterFilePath(static_cast<uint32_t>(index), run.folder, run.extension));
  }
  return true;
}

// Gives the bounding box in the group's spatial reference. Returns 1 with the extent set, 0 when
// the footprint does not read as a polygon, and -1 when projecting fails or no point is left; the
// extent is untouched in the last two cases.
int Optimizer::DerivedRasterExtent(DerivedRasterRun& run, const DerivedRasterSource& source,
                                   Selv::Extent* extent) {
  // The area: the footprint given, else the definition's own.
  std::string gml = Value(run.table, "RasterShapeGml");
  if (chopSpaces(gml).empty()) gml = run.reading.Footprint();
  std::vector<std::vector<std::pair<double, double>>> rings;
  if (!RPDef::GmlToRings(gml, rings) || rings.empty()) {
    myStatus.Append(Ids::FailedToLoadRpdef,
                    "The footprint of the raster '" + source.id + "' does not read as a polygon.",
                    "", run.path);
    return 0;
  }
  std::vector<Selv::Vertex> points;
  for (const auto& ring : rings) {
    for (const auto& [x, y] : ring) points.push_back({x, y});
  }
  std::string error;
  // The vertices are projected first and boxed afterwards. Projecting just the corners of a box
  // could give a different area when the two references are turned against each other.
  if (!Selv::SrsUtility::ConvertSpatialReference(points, run.serviceSrs, run.groupSrs, &error)) {
    myStatus.Append(Ids::ProjectionFailed, ResMan::GetString("Optimizer.ProjectionFailed"), "",
                    error);
    return -1;
  }
  Selv::Extent e;
  for (const Selv::Vertex& v : points) e.Add(v.x, v.y);
  if (e.empty) return -1;
  *extent = e;
  return 1;
}

int Optimizer::WriteDerivedRaster(DerivedRasterRun& run, const DerivedRasterSource& source,
                                  const Selv::Extent& e) {
  RPDef::RPDefRasters& targets = run.targets;
  const Hashtable& table = run.table;
  const std::string& path = run.path;
  const double pixelSize = source.pixelSize;
  // Pixel size in map units: 0.6096 metres in a group measured in feet of 0.3048 metres gives g =
  // 2.
  const double g = pixelSize / run.metersPerGroupUnit;
  uint64_t cols = TileLayout::TruncatedPixels(e.Width(), g);
  uint64_t rows = TileLayout::TruncatedPixels(e.Height(), g);
  // Stored through the XML setter because the value is markup. The first id is the footprint
  // row's, the second the raster's own id in the definition.
  targets.SetRasterPropertyXml("DerivationProcess",
                               DerivationBlock(service_->FilePath(), Value(table, "RasterId"),
                                               Value(table, "samplingMethod"), source.id, e));
  double newPixelSize = pixelSize;
  std::string derivation = Derivation::Derivation_Derived;
  std::string skipGroupProcess = "True";
  if (run.overview) {
    // Size and counts move together: with a factor of 3, a pixel size of 0.5 becomes 1.5, and
    // columns and rows are reduced by the same factor.
    newPixelSize = pixelSize * run.factor;
    cols = TileLayout::OverviewPixels(cols, run.factor);
    rows = TileLayout::OverviewPixels(rows, run.factor);
    derivation = source.fromDerived ? Derivation::Derivation_DerivedExternalOverview
                                    : Derivation::Derivation_PrimaryExternalOverview;
    skipGroupProcess = "False";
  }
  // These values are set even on a fresh copy of the source, because a reused entry may still hold
  // those of an earlier run with other options.
  targets.SetRasterProperty("Cols", std::to_string(cols));
  targets.SetRasterProperty("Rows", std::to_string(rows));
  targets.SetRasterProperty("PixelSize", Fixed12(newPixelSize));
  targets.SetRasterProperty("MinPixelSize", source.minPixelSize);
  targets.SetRasterProperty("MaxPixelSize", source.maxPixelSize);
  targets.SetRasterProperty("DerivationMethod", derivation);
  targets.SetRasterProperty("SkipGroupProcess", skipGroupProcess);
  // Read from the source raster that PrepareDerivedRasterEntry left selected.
  targets.SetRasterProperty("NoData", run.sources.GetRasterProperty("NoData"));
  targets.SetRasterProperty("FormatName", Value(table, "format"));
  if (!targets.UpdateFormatInfo(run.formatInfo)) {
    myStatus.Append(Ids::FailedToLoadRpdef, targets.Status(), "", path);
    return -1;
  }
  // A copied entry brings its source's processes along, so the chain is cleared before the single
  // affine step is added. If that fails, only this raster is passed over.
  const std::unique_ptr<RPDef::IProcessChainDocument> chain = targets.ProcessChain();
  if (!chain || !chain->Clear() || !chain->AddProcess("Warp-Affine")) {
    myStatus.Append(Ids::FailedToLoadRpdef, chain ? chain->Status() : targets.Status(), "", path);
    return 0;
  }
  // Rows run downwards, hence the negative B2. The origin is a pixel centre, half a pixel in from
  // the upper left corner: with xMin 1000, yMax 5000 and g = 2, A0 is 1001 and B0 is 4999.
  const std::pair<const char*, double> affine[] = {
      {"GeoTransforms/GeoTransDef/A1", g},
      {"GeoTransforms/GeoTransDef/B1", 0},
      {"GeoTransforms/GeoTransDef/A2", 0},
      {"GeoTransforms/GeoTransDef/B2", -g},
      {"GeoTransforms/GeoTransDef/A0", e.xMin + g / 2},
      {"GeoTransforms/GeoTransDef/B0", e.yMax - g / 2}};
  for (const auto& [name, value] : affine) chain->SetProcessProperty(name, Fixed12(value));

  const double hi = StringUtility::ToDoubleFromEnglishLocale(
      run.writing.GetGroupProperty(RPDef::GroupProperty::HiPixelSize), 0);
  // The group's value is only ever raised: an entry of 1.5 lifts 0.5 to 1.5, while an equal or
  // finer one leaves it alone. CreateDerivedRasters copies the result into HiPS.
  if (newPixelSize > hi) {
    run.writing.SetGroupProperty(RPDef::GroupProperty::HiPixelSize, Fixed12(newPixelSize));
  }
  // Saved after each raster and not once at the end, because the lookup for the next raster reads
  // the file from disk.
  if (!run.writing.Save(path)) {
    myStatus.Append(Ids::FailedToLoadRpdef, run.writing.Error(), "", path);
    return -1;
  }
  return 1;
}

// What comes back is the entry's position in the definition, not its Id property. A -1 stands for
// no match as well as for a failure, and only the status tells them apart.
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
  // The first match wins. Only entries with the derived method are compared, and one whose block
  // does not parse is passed over.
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

// Takes derived entries out of each definition and changes no footprint row. Raster overviews
// carry other derivation methods and stay. Returns 1 even when there was nothing to remove.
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
      // The first flag avoids saving an unchanged file; the second keeps a half-walked definition
      // from being written.
      bool removed = false, complete = true;
      // The header has no increment because a removal moves the next raster into the same index.
      // With a primary raster followed by two derived ones, both removals happen at i = 1. A
      // failed removal falls through to the increment, so the loop still ends.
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
      // The folder check comes last because it logs an error when it refuses; an unchanged
      // definition outside the service folder thus causes no message.
      if (removed && complete && IsServiceDefinitionFile(source)) (void)document.Save(source);
    }
    ProgressEnd(true, process);
    return 1;
  });
}

}  // namespace Editora
