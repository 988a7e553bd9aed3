/*
 * Pulls the rows of an input raster through a counting operator and reports per-band and combined
 * histograms as metadata. DoInit chooses the pixel type from the bits per band and builds a
 * pipeline for it; the other entry points switch on the same imageInfo.bitsPerBand to get back to
 * that type. Counting happens as rows are pulled, so GetMetadata describes the rows read up to
 * then. For some 32-bit images the first row asked for sets off a pass that finds the value range.
 * Failures are recorded in status.
 */
#include "plugins/histogram/histogram_raster.h"

#include <algorithm>
#include <exception>

#include "outside/ambrel/property_conversions.h"
#include "plugins/histogram/classifiers.h"
#include "plugins/histogram/hist_stats.h"
#include "plugins/histogram/histogram.h"
#include "plugins/histogram/min_max_operator.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Pixmor {

using GeneralUtilityLib::StringUtility;

namespace {

constexpr int32_t kNotInitialized = 0x9F16;
constexpr int32_t kNoRow = 0x9F17;
constexpr int32_t kUnknownError = -1;

// Owns the parts that handle one pixel type. They refer to one another by plain pointers, so they
// live and go together; the untyped base lets HistogramRaster hold any instantiation.
template <typename T>
struct HistogramPipeline : HistogramPipelineBase {
  using Image = Kitra::SimpleImage<Kitra::SimpleRowTraits<T>>;
  using Updator = Kitra::HistogramUpdator<T>;
  using MinMax = Kitra::MinMaxRowOperator<T>;
  using HistogramImage = Kitra::ImageViaUnaryRowOperator<Image, Updator>;
  using MinMaxImage = Kitra::ImageViaUnaryRowOperator<Image, MinMax>;
  using Classifier = Kitra::PixelClassifier<T>;

  // Released in this order: image, updater, histogram image, min/max operator and image,
  // classifier.
  ~HistogramPipeline() override {
    // Spelled out because members would otherwise be destroyed in reverse order of declaration,
    // beginning with the classifier that the updater still points to.
    image.reset();
    histogramUpdator.reset();
    histogramImage.reset();
    minMaxOperator.reset();
    minMaxImage.reset();
    classifier.reset();
  }

  std::unique_ptr<Image> image;
  std::unique_ptr<Updator> histogramUpdator;
  std::unique_ptr<MinMax> minMaxOperator;
  std::unique_ptr<HistogramImage> histogramImage;
  std::unique_ptr<MinMaxImage> minMaxImage;
  std::unique_ptr<Classifier> classifier;
};

// The cast is unchecked: T must be the type DoInit picked for the current bitsPerBand, for example
// uint16_t for 16. An empty pipeline gives null.
template <typename T>
HistogramPipeline<T>* PipelineOf(const std::unique_ptr<HistogramPipelineBase>& pipeline) {
  return static_cast<HistogramPipeline<T>*>(pipeline.get());
}

std::string Fixed12(double v) { return StringUtility::printToString("%0.12lf", v); }

}  // namespace

HistogramRaster::HistogramRaster() { inputRaster = nullptr; }

HistogramRaster::~HistogramRaster() { Reset(); }

int HistogramRaster::SetProperties(const NameValueMap* map) {
  return Guarded("SetProperties", 0, [&] {
    if (map == nullptr) return 0;
    if (map->Empty()) return 1;
    return NameValueMapToPropertyLookUp(*map, properties);
  });
}

// Drops the status messages and the pipeline but keeps the properties and the input raster, which
// DoInit still needs after calling it.
int HistogramRaster::Reset() {
  status.Clear("Histogram Raster");
  metadataEnabled = false;
  ReleasePipeline();
  return 1;
}

void HistogramRaster::ReleasePipeline() {
  pipeline.reset();
  minMaxPending = false;
}

bool HistogramRaster::SupportedBits() const {
  const uint32_t bits = imageInfo.bitsPerBand;
  return bits == 8 || bits == 16 || bits == 32;
}

void HistogramRaster::PrependFormatError() {
  status.Prepend(
      0x9F01,
      StringUtility::printToString("Image format not supported : bits per channel (%lu) invalid",
                                   static_cast<unsigned long>(imageInfo.bitsPerBand)),
      "");
}

void HistogramRaster::NotInitialized(const char* operation) {
  status.Append(
      kNotInitialized,
      StringUtility::printToString(
          "The histogram process is not initialized; '%s' needs a successful Init.", operation),
      "");
}

// Runs body and, if it throws, records the failure through Fatal and returns failResult. The
// type_identity_t keeps failResult out of template deduction, so a plain nullptr or 0 converts to
// the result type.
template <typename Body, typename Result>
Result HistogramRaster::Guarded(const char* operation, std::type_identity_t<Result> failResult,
                                Body&& body) {
  const auto record = [&](const char* what) { Fatal(operation, what); };
  return GeneralUtilityLib::CatchAll(std::move(failResult), record, body);
}

void HistogramRaster::Fatal(const char* operation, const char* what) {
  std::string details = what == nullptr ? std::string() : std::string(what);
  status.Append(kUnknownError,
                GeneralUtilityLib::UnknownFatalErrorText(
                    {"QUARLO::Veldra::Pixmor::HistogramRaster::", operation}),
                "", details);
}

// Works like Guarded, but an exception must also release the pipeline, or later calls would find a
// half-built one and use it. Returns 1 when ready, 0 otherwise.
int HistogramRaster::DoInit() {
  const auto record = [&](const char* what) {
    ReleasePipeline();
    Fatal("DoInit", what);
  };
  return GeneralUtilityLib::CatchAll(0, record, [&] {
    // Old messages and the old pipeline go first, so an early return below leaves the process
    // uninitialised.
    Reset();
    if (inputRaster == nullptr) {
      status.Append(0x9F06, "No Input Raster.", "");
      return 0;
    }
    if (inputRaster->Init() == 0) {
      status.Append(0x9F07, "Could not initialize input raster", "");
      status.Append(inputRaster->GetStatus());
      return 0;
    }
    const RasterInfo* info = inputRaster->GetRasterInfo();
    if (info == nullptr) {
      status.Append(0x9F07, "Could not initialize input raster", "");
      return 0;
    }
    imageInfo = *info;
    // generateMetadata only supplies the default for AlwaysTransmitMetadata. The outcome must be
    // known before InitPipeline, which passes it on to the operators.
    metadataEnabled = StringUtility::toBoolean(properties["generateMetadata"], false);
    metadataEnabled =
        StringUtility::toBoolean(properties["AlwaysTransmitMetadata"], metadataEnabled);
    // Until a window is set the min/max pass covers all rows; GetPipelineRow limits the open end
    // to the image's row count.
    passStartRow = 0;
    passEndRow = 0xFFFFFFFFu;
    bool built = false;
    switch (imageInfo.bitsPerBand) {
      case 8:
        pipeline = std::make_unique<HistogramPipeline<uint8_t>>();
        built = InitPipeline<uint8_t>();
        break;
      case 16:
        pipeline = std::make_unique<HistogramPipeline<uint16_t>>();
        built = InitPipeline<uint16_t>();
        break;
      case 32:
        pipeline = std::make_unique<HistogramPipeline<int32_t>>();
        built = InitPipeline<int32_t>();
        break;
      default:
        PrependFormatError();
        return 0;
    }
    // Copied after InitPipeline, which overwrites imageInfo with the form of the output image.
    rasterInfo = imageInfo;
    if (!built) {
      // A half-built pipeline is never used: the process stays uninitialised until the next Init.
      ReleasePipeline();
      status.Prepend(0x9F08, "Failed to initialize the histogram process.", "");
      return 0;
    }
    return 1;
  });
}

// Builds the parts from the source upwards, since later ones take pointers to earlier ones: image,
// classifier, updater, histogram image, then the optional min/max pair. A failing step puts its
// own code in front of the status, appends the part's report if there is one, and returns false.
template <typename T>
bool HistogramRaster::InitPipeline() {
  using P = HistogramPipeline<T>;
  P* p = PipelineOf<T>(pipeline);
  Status local;
  p->image.reset(new (std::nothrow) typename P::Image());
  if (!p->image) {
    status.Prepend(0x9F09, "Unable to create a simple Image.", "");
    return false;
  }
  p->image->SetInputRaster(inputRaster, false);
  const Kitra::SimpleImageInfo info(imageInfo);
  const std::string noData = properties["NoData"];
  if (properties.getBool("ignoreTransparent", false) && noData.empty()) {
    properties["NoData"] = "0;16777215";
  }
  if (!noData.empty()) {
    p->classifier.reset(P::Classifier::create("forNoData", info, local));
    if (!p->classifier) {
      status.Prepend(0x9F10, "could not create Kitra::PixelClassifier object", "");
      status.Append(local);
      return false;
    }
    p->classifier->SetProperty("noDataValue", noData);
    p->classifier->EnableMetadata(metadataEnabled);
    if (!p->classifier->Init(info)) {
      status.Prepend(0x9F11, "Kitra::PixelClassifier initialization failed", "");
      status.Append(p->classifier->GetStatus());
      return false;
    }
  }
  p->histogramUpdator.reset(P::Updator::create("simple", local));
  if (!p->histogramUpdator) {
    status.Prepend(0x9F02, "could not create Kitra::HistogramUpdator object", "");
    status.Append(local);
    return false;
  }
  // The properties go in before Init, which reads NBins, MinBin and MaxBin from them.
  p->histogramUpdator->SetProperties(properties, "");
  p->histogramUpdator->EnableMetadata(metadataEnabled);
  if (!p->histogramUpdator->Init(info, p->classifier.get())) {
    status.Prepend(0x9F03, "Kitra::HistogramUpdator initialization failed", "");
    status.Append(p->histogramUpdator->GetStatus());
    return false;
  }
  p->histogramImage.reset(P::HistogramImage::create("", local));
  if (!p->histogramImage) {
    status.Prepend(0x9F04, "could not create Kitra::ImageViaUnaryRowOperator object", "");
    status.Append(local);
    return false;
  }
  p->histogramImage->SetProperties(properties, "");
  p->histogramImage->EnableMetadata(metadataEnabled);
  if (!p->histogramImage->Init(p->image.get(), p->histogramUpdator.get())) {
    status.Prepend(0x9F05, "Kitra::ImageViaUnaryRowOperator initialization failed", "");
    status.Append(p->histogramImage->GetStatus());
    return false;
  }
  // From here on imageInfo describes the output; window fitting, row limits and the band count of
  // the metadata use it.
  p->histogramImage->GetImageInfo().ToRasterInfo(imageInfo);
  const std::string minText = properties["MinBin"];
  const std::string maxText = properties["MaxBin"];
  // Only 32-bit images with both bounds given get the extra pass. Others count over the range the
  // updater took from its properties or defaults.
  if (imageInfo.bitsPerBand == 32 && !minText.empty() && !maxText.empty()) {
    p->minMaxOperator.reset(P::MinMax::create("simple", local));
    if (!p->minMaxOperator) {
      status.Prepend(0x9F12, "could not create Kitra::HistogramMinMaxOperator object", "");
      status.Append(local);
      return false;
    }
    p->minMaxOperator->SetProperties(properties, "");
    if (!p->minMaxOperator->Init(info)) {
      status.Prepend(0x9F13, "Kitra::HistogramMinMaxOperator initialization failed", "");
      status.Append(p->minMaxOperator->GetStatus());
      return false;
    }
    p->minMaxImage.reset(P::MinMaxImage::create("", local));
    if (!p->minMaxImage) {
      status.Prepend(0x9F14, "could not create Kitra::ImageViaUnaryRowOperator object", "");
      status.Append(local);
      return false;
    }
    p->minMaxImage->SetProperties(properties, "");
    if (!p->minMaxImage->Init(p->image.get(), p->minMaxOperator.get())) {
      status.Prepend(0x9F15, "Kitra::ImageViaUnaryRowOperator initialization failed", "");
      status.Append(p->minMaxImage->GetStatus());
      return false;
    }
    // The pass waits for the first GetRow, because a window set in between decides which rows it
    // reads.
    minMaxPending = true;
  }
  return true;
}

int HistogramRaster::DoSetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                                 uint32_t endRow) {
  return Guarded("DoSetWindow", 0, [&] {
    switch (imageInfo.bitsPerBand) {
      case 8:
        return SetPipelineWindow<uint8_t>(startCol, startRow, endCol, endRow) ? 1 : 0;
      case 16:
        return SetPipelineWindow<uint16_t>(startCol, startRow, endCol, endRow) ? 1 : 0;
      case 32:
        return SetPipelineWindow<int32_t>(startCol, startRow, endCol, endRow) ? 1 : 0;
      default:
        PrependFormatError();
        return 0;
    }
  });
}

template <typename T>
bool HistogramRaster::SetPipelineWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                                        uint32_t endRow) {
  HistogramPipeline<T>* p = PipelineOf<T>(pipeline);
  if (p == nullptr || !p->histogramImage) {
    NotInitialized("SetWindow");
    return false;
  }
  // The min/max pass reads the rows of this window only.
  Kitra::ImageWindowSupport rows;
  rows.startCol = startCol;
  rows.startRow = startRow;
  rows.endCol = endCol;
  rows.endRow = endRow;
  rows.FitWindow(imageInfo.cols, imageInfo.rows);
  passStartRow = rows.startRow;
  passEndRow = rows.endRow;
  if (p->minMaxImage) {
    p->minMaxImage->SetWindow(startCol, startRow, endCol, endRow);
    // A range found for an earlier window no longer holds. The next GetRow repeats the pass and
    // starts the histograms over.
    minMaxPending = true;
  }
  if (p->histogramImage->SetWindow(startCol, startRow, endCol, endRow)) return true;
  status.Append(p->histogramImage->GetStatus());
  return false;
}

const unsigned char* HistogramRaster::DoGetRow(uint32_t row) {
  return Guarded("DoGetRow", nullptr, [&]() -> const unsigned char* {
    switch (imageInfo.bitsPerBand) {
      case 8:
        return GetPipelineRow<uint8_t>(row);
      case 16:
        return GetPipelineRow<uint16_t>(row);
      case 32:
        return GetPipelineRow<int32_t>(row);
      default:
        PrependFormatError();
        return nullptr;
    }
  });
}

// Returns one row, after running the min/max pass if it is still due. The pass must finish before
// a row is counted, because the range decides which bin a value falls into.
template <typename T>
const unsigned char* HistogramRaster::GetPipelineRow(uint32_t row) {
  HistogramPipeline<T>* p = PipelineOf<T>(pipeline);
  if (p == nullptr || !p->histogramImage || !p->histogramUpdator) {
    NotInitialized("GetRow");
    return nullptr;
  }
  if (p->minMaxImage && minMaxPending) {
    minMaxPending = false;
    const uint32_t first = std::min(passStartRow, imageInfo.rows);
    const uint32_t last = std::min(passEndRow, imageInfo.rows);
    for (uint32_t r = first; r < last; ++r) {
      if (p->minMaxImage->GetRow(r) == nullptr) {
        status.Append(kNoRow,
                      StringUtility::printToString("The min/max pass could not read row %lu.",
                                                   static_cast<unsigned long>(r)),
                      "");
        status.Append(p->minMaxImage->GetStatus());
        // Keeps the pass due, so the next call starts it again from its first row instead of
        // counting with an incomplete range.
        minMaxPending = true;
        return nullptr;
      }
    }
    // The range travels twice: as text with twelve decimals in the properties, and as exact
    // doubles to InitWithRange. Through the properties alone a found maximum of 0 would count as
    // not given and be replaced by a default.
    const double range[2] = {p->minMaxOperator->GetMinimum(), p->minMaxOperator->GetMaximum()};
    properties["MinBin"] = Fixed12(range[0]);
    properties["MaxBin"] = Fixed12(range[1]);
    p->histogramUpdator->SetProperties(properties, "");
    // Empties the bins and starts over with the new range, so it has to come before the row below
    // is read and counted. A column window already set on the updater stays, since whole rows are
    // chosen only if none was set.
    p->histogramUpdator->InitWithRange(Kitra::SimpleImageInfo(imageInfo), p->classifier.get(),
                                       range);
  }
  const T* result = p->histogramImage->GetRow(row);
  if (result == nullptr) {
    status.Append(
        kNoRow,
        StringUtility::printToString("Row %lu could not be read.", static_cast<unsigned long>(row)),
        "");
    status.Append(p->histogramImage->GetStatus());
    return nullptr;
  }
  return reinterpret_cast<const unsigned char*>(result);
}

// The reference is to the member, so the next call changes what an earlier caller still holds.
const NameValueMap& HistogramRaster::GetMetadata() {
  // The answer is the metadata as far as it was filled, whatever happened on the way.
  (void)Guarded("GetMetadata", false, [&] {
    switch (imageInfo.bitsPerBand) {
      case 8:
        (void)FillMetadata<uint8_t>();
        break;
      case 16:
        (void)FillMetadata<uint16_t>();
        break;
      case 32:
        (void)FillMetadata<int32_t>();
        break;
      default:
        PrependFormatError();
    }
    return true;
  });
  return metadata;
}

// Collects the histogram image's entries, those of the combined histogram, then the statistics of
// each band and of the combination. Returns early, with what is there by then, when metadata is
// off, no pipeline exists or bands are missing.
template <typename T>
NameValueMap& HistogramRaster::FillMetadata() {
  metadata.Clear();
  if (!metadataEnabled) return metadata;
  HistogramPipeline<T>* p = PipelineOf<T>(pipeline);
  if (p == nullptr) {
    NotInitialized("GetMetadata");
    return metadata;
  }
  if (p->histogramImage) {
    Global::PropertyLookUpToNameValueMap(p->histogramImage->GetMetadata(), metadata, false, "", "");
  }
  if (p->histogramUpdator) {
    // For 8 and 16-bit pixels GetHistograms first sums the bins from the per-value counts, so the
    // bins must be reached through it.
    Kitra::BandHistograms& bands = p->histogramUpdator->GetHistograms();
    const uint32_t bandCount = imageInfo.bands;
    if (bands.empty() || bands.size() < bandCount) return metadata;
    Kitra::HistStats stats;
    stats.Reset();
    stats.SetProperties(properties, "");
    Kitra::Histogram combined;
    // Band 0 can stand for all because InitWithRange gives every band the same bins and range.
    const Kitra::Histogram& first = *bands.at(0);
    combined.Init(first.binCount, first.minValue, first.maxValue);
    Kitra::MergeBandHistograms(&bands, bandCount, combined);
    Global::PropertyLookUpToNameValueMap(p->histogramUpdator->GetHistogramMetadata(combined),
                                         metadata, false, "", "");
    // One object serves all bands: each Compute overwrites the entries, which are copied out
    // before the next. Band index 0 gets the suffix -1, since -0 marks the combined histogram, as
    // in the key BinCounts-0.
    for (uint32_t b = 0; b < bandCount; ++b) {
      stats.Compute(*bands.at(b));
      Global::PropertyLookUpToNameValueMap(
          stats.GetResults(), metadata, true, "HistStats-",
          StringUtility::printToString("-%lu", static_cast<unsigned long>(b + 1)));
    }
    stats.Compute(combined);
    Global::PropertyLookUpToNameValueMap(stats.GetResults(), metadata, true, "HistStats-", "-0");
  }
  return metadata;
}

}  // namespace QUARLO::Veldra::Pixmor
