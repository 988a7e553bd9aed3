// The orthorectification plug-in loaded with dlopen and driven through its entry points; its rows
// are compared with resampling computed here, pixel by pixel, from the known mapping.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside_raster/ostrane/geo_transformers.h"
#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/process_module.h"
#include "outside_raster/rasterhost/raster_workspace.h"
#include "tests/support/build_paths.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::RasterHost {
namespace {

using GeneralUtilityLib::StringUtility;
using Pixmor::IRasterProcess;
using Pixmor::ISampler;

std::string ModulePath() { return TestSupport::BuildLibrary("Ortho.process"); }

// The module is loaded on first use and shared by all tests of the process. A failed load is
// recorded through EXPECT and the reference is returned all the same, so the next call tries again
// because IsLoaded is still false.
ProcessModule& Module() {
  static ProcessModule module;
  if (!module.IsLoaded()) {
    EXPECT_TRUE(module.Load(ModulePath())) << module.GetStatus().ToTextString();
  }
  return module;
}

// A workspace whose elevation sources are registered rasters (the source id names the raster).
class OrthoWorkspace : public RasterWorkspace {
 public:
  // The raster id is ignored and the source id takes its place. A raster registered as "dem" is
  // therefore found when the process asks for elevation source "dem", whatever raster it names
  // along with it.
  Pixmor::IRasterProcessChain* GetRasterProcessChain(const std::string& /*rasterId*/,
                                                     const std::string& sourceId, Pixmor::Aoi& aoi,
                                                     Status& status) override {
    return RasterWorkspace::GetRasterProcessChain(sourceId, "", aoi, status);
  }
};

// Input image geometry: map x = 1000 + (col) * 2 + (row) * 0.3, y = 2000 + col * 0.2 - row * 2
// at pixel corners; elevation z moves a map position by (zx * z, zy * z).
struct Mapping {
  // Order of the coefficients: x origin, x per column, x per row, y origin, y per column, y per
  // row. The negative last value makes rows run downwards in map space.
  double c[6] = {1000.0, 2.0, 0.3, 2000.0, 0.2, -2.0};
  double zx = 0.0;
  double zy = 0.0;

  // The text in extra lands inside the GeoTransform element, just before its end tag. %.17g writes
  // enough digits for a double to be read back unchanged, so the plug-in and ToImage can work with
  // identical coefficients.
  std::string Definition(const std::string& extra = "") const {
    return StringUtility::printToString(
               "<GeoTransform><Type>Affine</Type><Coefficients>%.17g %.17g %.17g %.17g %.17g "
               "%.17g</Coefficients><ZFactorX>%.17g</ZFactorX><ZFactorY>%.17g</ZFactorY>",
               c[0], c[1], c[2], c[3], c[4], c[5], zx, zy) +
           extra + "</GeoTransform>";
  }
  // Image position (pixel centres count from 0) of a map position at elevation z.
  void ToImage(double x, double y, double z, double& col, double& row) const {
    // The elevation shift has to come off before the affine part is inverted, as the coefficients
    // describe positions at elevation 0. The inverse then gives corner-based positions, and 0.5 is
    // subtracted to count from pixel centres: map position (1000, 2000) at z = 0 yields (-0.5,
    // -0.5), the outer corner of the first pixel.
    x -= zx * z;
    y -= zy * z;
    const double det = c[1] * c[5] - c[2] * c[4];
    const double dx = x - c[0], dy = y - c[3];
    col = (c[5] * dx - c[2] * dy) / det - 0.5;
    row = (-c[4] * dx + c[1] * dy) / det - 0.5;
  }
};

// The requested output: extent, size.
struct Request {
  // With these defaults the area spans x 1012 to 1112 and y 1906 to 1986. Under the default
  // Mapping its pixel centres fall on input columns of about -0.8 to 52.9 and rows of 7.7 to 50.7,
  // so nearly the whole area lies within a 70 by 60 input, and only its lower left corner leaves
  // it.
  double xMin = 1012.0;
  double yMax = 1986.0;
  double ps = 2.5;
  uint32_t cols = 40;
  uint32_t rows = 32;
};

// Pixel values of the input: a smooth pattern with some texture, per band, within the type.
double Pattern(uint32_t col, uint32_t row, uint32_t band, uint32_t bits) {
  // v stays within 0.05 to 0.95, which keeps the values clear of the type limits: 12 to 242 for 8
  // bits, 3000 to 57000 for 16 bits, and about -9e8 to 9e8 for 32 bits, where the samples are
  // signed.
  const double v = 0.5 + 0.45 * std::sin(col * 0.37 + band) * std::cos(row * 0.23 - band * 0.5);
  const double scale = bits == 8 ? 255.0 : (bits == 16 ? 60000.0 : 2.0e9);
  const double offset = bits == 32 ? -1.0e9 : 0.0;
  return std::floor(v * scale + offset);
}

// An image in memory with the bands interleaved by pixel. Only 8, 16 and 32 bits are handled by
// Set and Get. MemoryRaster is given a pointer to bytes, so the image must outlive any raster made
// from it.
struct InputImage {
  uint32_t cols = 0, rows = 0, bands = 0, bits = 0;
  std::vector<unsigned char> bytes;

  InputImage(uint32_t c, uint32_t r, uint32_t b, uint32_t bitsPerBand)
      : cols(c), rows(r), bands(b), bits(bitsPerBand) {
    bytes.resize(static_cast<size_t>(c) * r * b * bits / 8);
    for (uint32_t y = 0; y < r; ++y)
      for (uint32_t x = 0; x < c; ++x)
        for (uint32_t s = 0; s < b; ++s) Set(x, y, s, Pattern(x, y, s, bits));
  }
  void Set(uint32_t x, uint32_t y, uint32_t s, double v) {
    // The index counts samples, not bytes; the casts below scale it to the sample size. In a 70
    // column image with 3 bands, pixel (2, 1) band 1 is sample (1 * 70 + 2) * 3 + 1 = 217.
    const size_t i = (static_cast<size_t>(y) * cols + x) * bands + s;
    if (bits == 8) bytes[i] = static_cast<uint8_t>(v);
    if (bits == 16) reinterpret_cast<uint16_t*>(bytes.data())[i] = static_cast<uint16_t>(v);
    if (bits == 32) reinterpret_cast<int32_t*>(bytes.data())[i] = static_cast<int32_t>(v);
  }
  // There is no range check, so callers must keep x and y inside the image. RunAndCompare does
  // this with its margin before it asks for a reference value.
  double Get(int64_t x, int64_t y, uint32_t s) const {
    const size_t i = (static_cast<size_t>(y) * cols + x) * bands + s;
    if (bits == 8) return bytes[i];
    if (bits == 16) return reinterpret_cast<const uint16_t*>(bytes.data())[i];
    return reinterpret_cast<const int32_t*>(bytes.data())[i];
  }
};

// Reads one sample of an output row. The index counts samples across all bands, so band s of
// column j is at j * bands + s.
double SampleOf(const unsigned char* row, uint32_t index, uint32_t bits) {
  if (bits == 8) return row[index];
  if (bits == 16) return reinterpret_cast<const uint16_t*>(row)[index];
  return reinterpret_cast<const int32_t*>(row)[index];
}

// Rounds halves away from zero. The cast cuts towards zero, hence the separate term for negative
// values: -0.8 becomes -1.3 and then -1, -0.2 becomes -0.7 and then 0, and 2.5 becomes 3.
int64_t Nearest(double v) { return static_cast<int64_t>(v < 0 ? v - 1 + 0.5 : v + 0.5); }

// The cubic convolution weight (a = -0.5) as the warpers' table holds it: 7 decimals.
double CubicWeight(double x) {
  // The weight is 1 at distance 0 and 0 from distance 2 on. Halfway between two pixels the four
  // weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1; the negative outer ones
  // let a result overshoot its neighbours.
  const double a = -0.5, t = std::fabs(x);
  double w = 0;
  if (t < 1)
    w = (a + 2) * t * t * t - (a + 3) * t * t + 1;
  else if (t < 2)
    w = a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
  return std::round(w * 1e7) / 1e7;
}

// Independent resampling of one output sample at image position (col, row).
double Reference(const InputImage& in, const std::string& method, double col, double row,
                 uint32_t s) {
  if (method == "bilinear") {
    // u and v are the fractions past the upper left of the four neighbours. Two rows are blended
    // along the columns first, then the results along the rows. This reads pixels fx to fx + 1 and
    // fy to fy + 1, all of which must exist.
    const double fx = std::floor(col), fy = std::floor(row), u = col - fx, v = row - fy;
    const double p00 = in.Get(fx, fy, s), p01 = in.Get(fx + 1, fy, s);
    const double p10 = in.Get(fx, fy + 1, s), p11 = in.Get(fx + 1, fy + 1, s);
    const double t0 = p00 + (p01 - p00) * u, t1 = p10 + (p11 - p10) * u;
    // Half is added and the fraction is then cut towards zero. So 12.5 gives 13, but a negative
    // 32-bit result such as -5.2 becomes -4.7 and then -4.
    return std::trunc(t0 + (t1 - t0) * v + 0.5);
  }
  if (method == "bicubic") {
    // Adding 1/64, half of a 1/32 step, and then cutting to 1/32 rounds the fraction to the
    // nearest step: 10.3 becomes 10.315625 and gives 10/32. The shift comes before floor so that a
    // fraction near 1 carries over: 10.99 becomes 11.005625, which is pixel 11 with fraction 0.
    const double x = col + 1.0 / 64, y = row + 1.0 / 64;
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = std::trunc((x - fx) * 32) / 32, ty = std::trunc((y - fy) * 32) / 32;
    // The four weights belong to pixels fx - 1 to fx + 2, whose distances from the position are 1
    // + tx, tx, 1 - tx and 2 - tx. The loops below pair them in that order, starting at fx - 1 and
    // fy - 1.
    const double wx[4] = {CubicWeight(1 + tx), CubicWeight(tx), CubicWeight(1 - tx),
                          CubicWeight(2 - tx)};
    const double wy[4] = {CubicWeight(1 + ty), CubicWeight(ty), CubicWeight(1 - ty),
                          CubicWeight(2 - ty)};
    double value = 0;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) value += wy[r] * wx[c] * in.Get(fx - 1 + c, fy - 1 + r, s);
    // Overshoot is clamped before the fraction is cut off. The lower bound is 0 for 32-bit samples
    // too, so a negative sum there is expected to come out as 0 although the input itself holds
    // negative values.
    const double top = in.bits == 8 ? 255.0 : (in.bits == 16 ? 65535.0 : 2147483647.0);
    return std::trunc(std::clamp(value, 0.0, top));
  }
  return in.Get(Nearest(col), Nearest(row), s);
}

// One process object made by the module, destroyed through it, with its host objects.
class Ortho {
 public:
  explicit Ortho(const std::map<std::string, std::string>& properties, bool withWorkspace = true) {
    NameValueMap map;
    for (const auto& [name, value] : properties) map[name] = value;
    // One object is reached through three pointers: raster_ as the module returned it, process_
    // and sampler_ as casts to its other interfaces. The constructor uses process_ without a
    // check, so it relies on the module having created an object.
    raster_ = Module().CreateObject(&map);
    process_ = dynamic_cast<IRasterProcess*>(raster_);
    sampler_ = dynamic_cast<ISampler*>(raster_);
    if (withWorkspace) process_->SetWorkspace(static_cast<Pixmor::IRasterWorkspace*>(&workspace_));
  }
  ~Ortho() { Module().DestroyObject(&raster_); }

  IRasterProcess* operator->() { return process_; }
  OrthoWorkspace& Workspace() { return workspace_; }
  uint32_t FirstId() {
    const auto& items = process_->GetStatus().items;
    return items.empty() ? 0 : items.front().id;
  }
  // An empty message matches any text, so a test can ask for the id alone. The whole list is
  // searched, whereas FirstId looks at the head of it, which matters where the order of the
  // reasons is tested.
  bool HasItem(uint32_t id, const std::string& message = "") {
    for (const auto& item : process_->GetStatus().items) {
      if (item.id == id && (message.empty() || item.message == message)) return true;
    }
    return false;
  }
  std::string StatusText() { return process_->GetStatus().ToTextString(); }

  // The host's call order up to Init.
  bool Prepare(IRaster& input, Pixmor::Aoi& area) {
    // The addresses of the caller's objects are handed over, and later calls write results into
    // the area, such as sizeFactor and windowStartCol. Both arguments must therefore live as long
    // as the process is used.
    process_->SetInputRaster(&input);
    process_->SetAoi(&area);
    std::vector<Ostrane::FGeoTransformers*> transformers;
    // GetGeoTransformer reports failure by throwing a std::string, not by a return value. Here
    // that becomes false, like the failures of the two later steps, and the details are left in
    // the status for the test to look at.
    try {
      transformers = process_->GetGeoTransformer();
    } catch (const std::string& text) {
      EXPECT_EQ(text, "geoTransError");
      return false;
    }
    // The transformers are passed on to the sampler before Init. A zero return from either call
    // means failure, and the later step is then not tried.
    if (sampler_->CreateCorrectionMapGenerator(transformers) == 0) return false;
    return process_->Init() != 0;
  }

 private:
  // Declared first, so it is destroyed last. The destructor body has already given the process
  // object back to the module by then, and the object never outlives the workspace it was pointed
  // to.
  OrthoWorkspace workspace_;
  IRaster* raster_ = nullptr;
  IRasterProcess* process_ = nullptr;
  ISampler* sampler_ = nullptr;
};

Pixmor::Aoi MakeArea(const Request& request) {
  Pixmor::Aoi area;
  // The image extent and the requested extent are set to the same values, as are both sizes. The
  // lower right edge follows from size and pixel spacing: 1012 + 40 * 2.5 = 1112 and 1986 - 32 *
  // 2.5 = 1906.
  area.imageXMin = area.XMin = request.xMin;
  area.imageXMax = area.XMax = request.xMin + request.cols * request.ps;
  area.imageYMax = area.YMax = request.yMax;
  area.imageYMin = area.YMin = request.yMax - request.rows * request.ps;
  area.imageColumns = area.columns = request.cols;
  area.imageRows = area.rows = request.rows;
  return area;
}

struct RunResult {
  // Set once all rows have been delivered, even if samples differ. Tests have to check the counts
  // as well, including compared, because a run that compared nothing also has no mismatches.
  bool ok = false;
  uint32_t compared = 0;
  uint32_t mismatches = 0;
  uint32_t background = 0;  // output samples outside the input holding the background value
  uint32_t outside = 0;     // output samples whose position lies outside the input
  double worst = 0.0;
  std::string status;
  std::string averageZ;  // the process property "AverageZ" after Init
};

using ToImageFn = std::function<void(double x, double y, double& col, double& row)>;

// What one run needs. The input is borrowed and must outlive the run. toImage has to describe the
// same mapping as the definitions in props, and background the same value as the BackgroundColor
// property, since the expected results are built from these fields.
struct RunSetup {
  const InputImage* in = nullptr;
  ToImageFn toImage;
  Request request;
  std::string method = "nearest";
  std::map<std::string, std::string> props;
  std::function<void(OrthoWorkspace&)> setup;
  double tieTolerance = 1e-6;
  double background = 0.0;
};

// Runs a whole request through the module and compares every output sample with the reference.
RunResult RunAndCompare(const RunSetup& run) {
  RunResult result;
  const InputImage& in = *run.in;
  const Request& request = run.request;
  std::map<std::string, std::string> props = run.props;
  // The method field overrides any SamplingMethod in props, which keeps the reference and the
  // plug-in on the same method. MaxNumCells, in contrast, is filled in only if the caller left it
  // out.
  props["SamplingMethod"] = run.method;
  if (!props.count("MaxNumCells")) props["MaxNumCells"] = "16";
  MemoryRaster input(in.bytes.data(), in.cols, in.rows, in.bands, in.bits);
  Pixmor::Aoi area = MakeArea(request);
  Ortho ortho(props);
  // Rasters must be registered before Prepare, because the elevation source is already looked up
  // and checked there.
  if (run.setup) run.setup(ortho.Workspace());
  if (!ortho.Prepare(input, area)) {
    result.status = ortho.StatusText();
    return result;
  }
  result.averageZ = ortho->GetProperty("AverageZ");
  const Pixmor::RasterInfo* info = ortho->GetRasterInfo();
  EXPECT_EQ(info->rows, request.rows);
  EXPECT_EQ(info->cols, request.cols);
  EXPECT_EQ(info->bands, in.bands);
  EXPECT_EQ(info->bitsPerBand, in.bits);
  EXPECT_NEAR(info->XMin, request.xMin, 1e-9);
  EXPECT_NEAR(info->YMax, request.yMax, 1e-9);
  if (ortho->SetWindow(0, 0, request.cols, request.rows) == 0) {
    result.status = ortho.StatusText();
    return result;
  }
  // Samples closer to the input's edge than this are not compared. Bilinear reads one pixel past
  // the position and bicubic two, so the margins of 2 and 3 keep Reference inside the image; with
  // 70 columns, bilinear compares positions from 2 to 67.
  const int margin = run.method == "bicubic" ? 3 : (run.method == "bilinear" ? 2 : 1);
  for (uint32_t i = 0; i < request.rows; ++i) {
    const unsigned char* row = ortho->GetRow(i);
    if (row == nullptr) {
      result.status = ortho.StatusText();
      return result;
    }
    for (uint32_t j = 0; j < request.cols; ++j) {
      double col, r;
      // Positions are taken at output pixel centres, with rows counted down from the upper edge.
      // For the default request the first one is (1013.25, 1984.75).
      run.toImage(request.xMin + (j + 0.5) * request.ps, request.yMax - (i + 0.5) * request.ps, col,
                  r);
      const bool inside =
          col >= margin && r >= margin && col <= in.cols - 1 - margin && r <= in.rows - 1 - margin;
      // Only samples clearly off the input count as outside. Those between this limit and the
      // margin are neither compared nor counted, because the outcome right at the edge is not what
      // these tests are about.
      const bool farOutside = col < -1.5 || r < -1.5 || col > in.cols + 0.5 || r > in.rows + 0.5;
      // Nearest-neighbour ties are decided by rounding noise of the interpolation.
      const bool tie =
          run.method == "nearest" && (std::fabs(col - std::floor(col) - 0.5) < run.tieTolerance ||
                                      std::fabs(r - std::floor(r) - 0.5) < run.tieTolerance);
      for (uint32_t s = 0; s < in.bands; ++s) {
        const double got = SampleOf(row, j * in.bands + s, in.bits);
        if (farOutside) {
          ++result.outside;
          if (got == run.background) ++result.background;
          continue;
        }
        if (!inside || tie) continue;
        const double want = Reference(in, run.method, col, r, s);
        ++result.compared;
        const double diff = std::fabs(got - want);
        result.worst = std::max(result.worst, diff);
        // Any difference counts as a mismatch. The tests decide how many they accept and how large
        // worst may be.
        if (diff > 0) ++result.mismatches;
      }
    }
  }
  result.ok = true;
  return result;
}

// Runs a request through a single affine transform at one elevation z. That z goes into the
// expected positions only; what the plug-in uses comes from props, so the caller must make the two
// agree, or differ on purpose.
RunResult RunAffine(const InputImage& in, const Mapping& mapping, const std::string& method,
                    std::map<std::string, std::string> props, double z,
                    const Request& request = Request()) {
  RunSetup run;
  run.in = &in;
  run.toImage = [mapping, z](double x, double y, double& col, double& row) {
    mapping.ToImage(x, y, z, col, row);
  };
  run.request = request;
  run.method = method;
  std::string extra;
  // AverageZ is part of the transform definition, not a property of its own, so it is moved from
  // the map into the XML. props is a copy, and the erase does not reach the caller.
  if (props.count("AverageZ")) extra = "<AverageZ>" + props["AverageZ"] + "</AverageZ>";
  props.erase("AverageZ");
  props["GeoTransDef"] = mapping.Definition(extra);
  if (props.count("BackgroundColor")) run.background = std::stod(props["BackgroundColor"]);
  run.props = props;
  return RunAndCompare(run);
}

struct TypeCase {
  uint32_t bits;
  uint32_t bands;
};

class OrthoTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OrthoTypes, NearestMatchesDirectResampling) {
  const TypeCase tc = GetParam();
  InputImage in(70, 60, tc.bands, tc.bits);
  const RunResult r = RunAffine(in, Mapping(), "nearest", {}, 0.0);
  ASSERT_TRUE(r.ok) << r.status;
  // The default request has 40 * 32 = 1280 pixels. This bound makes sure that the edge and tie
  // filters left most of them in the comparison.
  EXPECT_GT(r.compared, 1000u);
  EXPECT_EQ(r.mismatches, 0u) << "worst " << r.worst;
}

TEST_P(OrthoTypes, BilinearMatchesDirectResampling) {
  const TypeCase tc = GetParam();
  InputImage in(70, 60, tc.bands, tc.bits);
  const RunResult r = RunAffine(in, Mapping(), "bilinear", {}, 0.0);
  ASSERT_TRUE(r.ok) << r.status;
  EXPECT_GT(r.compared, 1000u);
  // Positions come from forward differencing; a result may sit on a rounding edge.
  EXPECT_LE(r.worst, 1.0);
  EXPECT_LE(r.mismatches, r.compared / 100);
}

TEST_P(OrthoTypes, BicubicMatchesDirectResampling) {
  const TypeCase tc = GetParam();
  InputImage in(70, 60, tc.bands, tc.bits);
  const RunResult r = RunAffine(in, Mapping(), "bicubic", {}, 0.0);
  ASSERT_TRUE(r.ok) << r.status;
  EXPECT_GT(r.compared, 1000u);
  EXPECT_LE(r.worst, 1.0);
  // Up to 2 percent of the samples may be off, each by 1 at most. For one band that is at most 25
  // of 1280.
  EXPECT_LE(r.mismatches, r.compared / 50);
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, OrthoTypes,
                         ::testing::Values(TypeCase{8, 1}, TypeCase{8, 3}, TypeCase{16, 1},
                                           TypeCase{32, 1}));

// ---- Elevation sources ----

struct ElevationCase {
  const char* name;
  std::map<std::string, std::string> props;
  double z;     // the elevation the output must show
  double demZ;  // elevation of a constant elevation model; NaN for none
};

class OrthoElevation : public ::testing::TestWithParam<ElevationCase> {};

TEST_P(OrthoElevation, OutputFollowsTheElevation) {
  const ElevationCase& ec = GetParam();
  InputImage in(90, 80, 1, 8);
  Mapping mapping;
  // These factors make elevation visible in the output: z = 20 moves a map position by (10, -6),
  // which is about 4.5 columns and 3.4 rows in the input.
  mapping.zx = 0.5;
  mapping.zy = -0.3;
  // The elevation model holds 32-bit integers scaled by 16384, so 7.5 is stored as 122880. The
  // value is the same in every cell, which means the result does not depend on where the model is
  // sampled.
  std::vector<int32_t> dem(40 * 40, static_cast<int32_t>(std::lround(ec.demZ * 16384.0)));
  MemoryRaster demRaster(reinterpret_cast<const unsigned char*>(dem.data()), 40, 40, 1, 32);
  RunSetup run;
  run.in = &in;
  run.toImage = [mapping, ec](double x, double y, double& col, double& row) {
    mapping.ToImage(x, y, ec.z, col, row);
  };
  run.props = ec.props;
  std::string extra;
  if (run.props.count("AverageZ")) extra = "<AverageZ>" + run.props["AverageZ"] + "</AverageZ>";
  run.props.erase("AverageZ");
  run.props["GeoTransDef"] = mapping.Definition(extra);
  if (!std::isnan(ec.demZ)) {
    run.setup = [&demRaster](OrthoWorkspace& ws) { ws.RegisterRaster("dem", &demRaster); };
  }
  const RunResult r = RunAndCompare(run);
  ASSERT_TRUE(r.ok) << r.status;
  EXPECT_GT(r.compared, 1000u);
  EXPECT_EQ(r.mismatches, 0u);
  if (std::string(ec.name) == "average") {
    EXPECT_EQ(r.averageZ, "12");
  }

  // The same request at elevation 0 shows other pixels: the elevation is really used.
  if (ec.z != 0.0) {
    // Here the plug-in gets no terrain settings while the reference still uses ec.z. The
    // mismatches are the wanted outcome: without them, the zero count above would prove nothing
    // about elevation.
    const RunResult flat = RunAffine(in, mapping, "nearest", {}, ec.z);
    ASSERT_TRUE(flat.ok) << flat.status;
    EXPECT_GT(flat.mismatches, 100u);
  }
}

// The terrain type appears in different spellings, such as FixedZ and fixedz, to show that case
// does not matter.
INSTANTIATE_TEST_SUITE_P(
    Sources, OrthoElevation,
    ::testing::Values(
        ElevationCase{"fixed", {{"TerrainType", "FixedZ"}, {"FixedZValue", "20"}}, 20.0, NAN},
        ElevationCase{"fixedLower", {{"TerrainType", "fixedz"}, {"FixedZValue", "-8"}}, -8.0, NAN},
        ElevationCase{"average", {{"TerrainType", "AverageZ"}, {"AverageZ", "12"}}, 12.0, NAN},
        ElevationCase{"otherUsesNoElevation", {{"TerrainType", ""}}, 0.0, NAN},
        ElevationCase{"dem", {{"TerrainType", "DEM"}, {"DEMSourceID", "dem"}}, 7.5, 7.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The source is found but has 16 bits instead of 32. Preparation has to fail with a reason, and
// asking for a row afterwards must give null.
TEST(OrthoElevation, DemOfWrongFormatIsRefused) {
  InputImage in(90, 80, 1, 8);
  std::vector<uint16_t> dem(40 * 40, 5);
  MemoryRaster demRaster(reinterpret_cast<const unsigned char*>(dem.data()), 40, 40, 1, 16);
  MemoryRaster input(in.bytes.data(), in.cols, in.rows, 1, 8);
  Pixmor::Aoi area = MakeArea(Request());
  Ortho ortho({{"GeoTransDef", Mapping().Definition()},
               {"TerrainType", "dem"},
               {"DEMSourceID", "dem"},
               {"MaxNumCells", "16"}});
  ortho.Workspace().RegisterRaster("dem", &demRaster);
  EXPECT_FALSE(ortho.Prepare(input, area));
  EXPECT_TRUE(ortho.HasItem(0x5008, "Invalid elevation source. 1 band, 32 bit source expected."))
      << ortho.StatusText();
  EXPECT_EQ(ortho->GetRow(0), nullptr);
}

TEST(OrthoElevation, DemWithoutSourceIdIsRefused) {
  InputImage in(90, 80, 1, 8);
  MemoryRaster input(in.bytes.data(), in.cols, in.rows, 1, 8);
  Pixmor::Aoi area = MakeArea(Request());
  // MaxNumCells is left out on purpose. Both faults must be reported by the same failed
  // preparation, not just the first one met.
  Ortho ortho({{"GeoTransDef", Mapping().Definition()}, {"TerrainType", "DEM"}});
  EXPECT_FALSE(ortho.Prepare(input, area));
  EXPECT_TRUE(ortho.HasItem(0x5007, "DemSourceID not defined.")) << ortho.StatusText();
  EXPECT_TRUE(ortho.HasItem(0x5011)) << "no spacing given";
}

// ---- Windows, groups, background ----

TEST(OrthoWindow, GroupedInputGivesTheSameRows) {
  // The input is 90 * 80 = 7200 bytes, well above the limit set below. The tolerances are those of
  // the ungrouped bilinear test, so splitting the input may not cost any accuracy.
  InputImage in(90, 80, 1, 8);
  // 2 KB: the whole input window does not fit, the bands of cells do.
  const RunResult r = RunAffine(in, Mapping(), "bilinear", {{"maxInputBufferSize", "0.002"}}, 0.0);
  ASSERT_TRUE(r.ok) << r.status;
  EXPECT_GT(r.compared, 1000u);
  EXPECT_LE(r.worst, 1.0);
  EXPECT_LE(r.mismatches, r.compared / 100);
}

TEST(OrthoWindow, AreaReachingPastTheInputShowsBackground) {
  InputImage in(40, 36, 1, 8);
  Request request;
  request.xMin = 960.0;  // starts 20 input columns left of the input
  request.yMax = 2010.0;
  const RunResult r = RunAffine(in, Mapping(), "nearest",
                                {{"BackgroundColor", "9"}, {"MaxNumCells", "64"}}, 0.0, request);
  ASSERT_TRUE(r.ok) << r.status;
  EXPECT_GT(r.outside, 100u);
  // Every sample far outside must hold 9. The 8-bit pattern never goes below 12, so a 9 cannot be
  // an input pixel that was picked up by mistake.
  EXPECT_EQ(r.background, r.outside);
  EXPECT_GT(r.compared, 100u);
  EXPECT_EQ(r.mismatches, 0u);
}

TEST(OrthoWindow, AreaBesideTheInputFailsTheWindow) {
  InputImage in(40, 36, 1, 8);
  MemoryRaster input(in.bytes.data(), in.cols, in.rows, 1, 8);
  Request request;
  request.xMin = 5000.0;
  Pixmor::Aoi area = MakeArea(request);
  Ortho ortho({{"GeoTransDef", Mapping().Definition()}, {"MaxNumCells", "16"}});
  // Missing the input altogether is not an error of preparation; it shows only when the window is
  // set. The general item 0x5003 then comes first in the status, and the specific reason 0x1F10 is
  // also listed.
  ASSERT_TRUE(ortho.Prepare(input, area)) << ortho.StatusText();
  EXPECT_EQ(ortho->SetWindow(0, 0, request.cols, request.rows), 0);
  EXPECT_EQ(ortho.FirstId(), 0x5003u);
  EXPECT_TRUE(ortho.HasItem(0x1F10)) << ortho.StatusText();
  EXPECT_EQ(ortho->GetRow(0), nullptr);
}

TEST(OrthoWindow, TooLargeWindowHandsTheRatioBack) {
  for (const bool simulate : {false, true}) {
    InputImage in(90, 80, 1, 8);
    MemoryRaster input(in.bytes.data(), in.cols, in.rows, 1, 8);
    Pixmor::Aoi area = MakeArea(Request());
    // With this client property the oversize reason 0x1F0E is not reported. The call still fails
    // with 0x5003, and sizeFactor is still written to the caller's area, so the caller can read
    // the ratio either way.
    if (simulate) area.clientProperties["ClientProperties/SimulateMosaic"] = "true";
    Ortho ortho({{"GeoTransDef", Mapping().Definition()},
                 {"MaxNumCells", "16"},
                 {"maxInputBufferSize", "0.0001"}});
    ASSERT_TRUE(ortho.Prepare(input, area)) << ortho.StatusText();
    EXPECT_EQ(ortho->SetWindow(0, 0, 40, 32), 0);
    EXPECT_EQ(ortho.FirstId(), 0x5003u);
    EXPECT_EQ(ortho.HasItem(0x1F0E), !simulate) << ortho.StatusText();
    EXPECT_GT(area.sizeFactor, 1.0);
  }
}

TEST(OrthoWindow, WindowArgumentsDoNotRestrictTheOutput) {
  InputImage in(90, 80, 1, 8);
  MemoryRaster input(in.bytes.data(), in.cols, in.rows, 1, 8);
  Pixmor::Aoi area = MakeArea(Request());
  Ortho ortho({{"GeoTransDef", Mapping().Definition()},
               {"MaxNumCells", "16"},
               {"generateMetadata", "yes"}});
  ASSERT_TRUE(ortho.Prepare(input, area)) << ortho.StatusText();
  // A 10 by 10 window at (5, 5) is asked for, yet row 31 can still be read and the input window
  // covers more than 30 columns and rows. The output is governed by the area, not by these
  // arguments.
  EXPECT_EQ(ortho->SetWindow(5, 5, 10, 10), 1) << ortho.StatusText();
  EXPECT_NE(ortho->GetRow(31), nullptr);
  EXPECT_EQ(ortho->GetProperty("GridNCols"), "11");
  EXPECT_EQ(ortho->GetProperty("FormatStartCol"), std::to_string(area.windowStartCol));
  EXPECT_GT(area.windowCols, 30u);
  EXPECT_GT(area.windowRows, 30u);
  const NameValueMap& meta = ortho->GetMetadata();
  EXPECT_NE(meta.GetValue("InputImageAoiWindow"), "");
  // Without a method the process asks for bilinear resampling.
  EXPECT_EQ(meta.GetValue("SamplingMethod"), "Bilinear");
  EXPECT_EQ(meta.GetValue("GridNumCols"), "11");
  EXPECT_EQ(meta.GetValue("IL-NumRowsRequests"), "0");
  // A second window produces the rows again.
  const std::vector<unsigned char> first(ortho->GetRow(3), ortho->GetRow(3) + 40);
  // The earlier row was copied, so the comparison does not depend on the old row pointer staying
  // usable after a new window is set.
  EXPECT_EQ(ortho->SetWindow(0, 0, 40, 32), 1);
  const unsigned char* again = ortho->GetRow(3);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), again));
}

TEST(OrthoWindow, SecondInitServesTheSameRows) {
  InputImage in(90, 80, 1, 16);
  MemoryRaster input(in.bytes.data(), in.cols, in.rows, 1, 16);
  Pixmor::Aoi area = MakeArea(Request());
  Ortho ortho({{"GeoTransDef", Mapping().Definition()},
               {"MaxNumCells", "16"},
               {"SamplingMethod", "Bicubic"}});
  ASSERT_TRUE(ortho.Prepare(input, area)) << ortho.StatusText();
  ASSERT_EQ(ortho->SetWindow(0, 0, 40, 32), 1);
  const uint16_t* row = reinterpret_cast<const uint16_t*>(ortho->GetRow(10));
  const std::vector<uint16_t> first(row, row + 40);
  // The first Init and SetWindow have already written the input window into the area. A repeated
  // Init must leave it as it is instead of moving or widening it.
  const uint32_t start = area.windowStartCol, cols = area.windowCols;
  ASSERT_EQ(ortho->Init(), 1) << ortho.StatusText();
  EXPECT_EQ(area.windowStartCol, start);
  EXPECT_EQ(area.windowCols, cols);
  ASSERT_EQ(ortho->SetWindow(0, 0, 40, 32), 1);
  row = reinterpret_cast<const uint16_t*>(ortho->GetRow(10));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), row));
}

// ---- Map projection through PROJ, checked with GDAL's coordinate transformation ----

TEST(OrthoProjection, ProjectedAreaMatchesGdalTransformation) {
  InputImage in(120, 110, 1, 8);
  // Input image in UTM zone 33 north, 10 m pixels; output in geographic degrees.
  const std::string affine =
      "<GeoTransform><Type>Affine</Type><Coefficients>500000 10 0 5000000 0 -10</Coefficients>"
      "</GeoTransform>";
  // The projection runs from the output's system to that of the input image, because each output
  // pixel is traced back to its source. It therefore stands before the affine part in the list
  // built below.
  const std::string projection =
      "<GeoTransform><Type>Projection</Type><SourceSrs>EPSG:4326</SourceSrs>"
      "<TargetSrs>EPSG:32633</TargetSrs></GeoTransform>";
  OGRSpatialReference geo, utm;
  geo.importFromEPSG(4326);
  utm.importFromEPSG(32633);
  // GDAL otherwise follows the axis order of the EPSG definition, which is latitude first for
  // 4326. The request uses x as longitude, so without this setting the coordinates would be
  // swapped.
  geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&geo, &utm));
  ASSERT_NE(ct, nullptr);
  // The lambda is stored in a std::function, which needs a copyable callable, so it captures a
  // plain pointer. ct keeps ownership and lives until the run is over.
  OGRCoordinateTransformation* transform = ct.get();
  RunSetup run;
  run.in = &in;
  run.toImage = [transform](double x, double y, double& col, double& row) {
    double e = x, n = y;
    transform->Transform(1, &e, &n);
    col = (e - 500000.0) / 10.0 - 0.5;
    row = (5000000.0 - n) / 10.0 - 0.5;
  };
  // About 630 m by 710 m inside the input, 2e-4 degree pixels.
  run.request.xMin = 15.0026;
  run.request.yMax = 45.1515;
  run.request.ps = 0.0002;
  run.request.cols = 40;
  run.request.rows = 32;
  // Interpolated positions follow a curved projection less exactly than an affine mapping. Samples
  // within a hundredth of a pixel of a tie are skipped, since they could rightly fall on either
  // side.
  run.tieTolerance = 0.01;
  run.props["GeoTransforms"] = "<GeoTransforms>" + projection + affine + "</GeoTransforms>";
  run.props["MaxNumCells"] = "4";
  const RunResult r = RunAndCompare(run);
  ASSERT_TRUE(r.ok) << r.status;
  EXPECT_GT(r.compared, 800u);
  EXPECT_EQ(r.mismatches, 0u);
}

// ---- Entry points and refusals ----

TEST(OrthoEntryPoints, CreateAndDestroy) {
  // No map gives no object, but an empty map gives a usable one. The second object, made from a
  // map with one entry, differs in its modifier flags.
  EXPECT_EQ(Module().CreateObject(nullptr), nullptr);
  NameValueMap empty;
  IRaster* raster = Module().CreateObject(&empty);
  ASSERT_NE(raster, nullptr);
  auto* process = dynamic_cast<IRasterProcess*>(raster);
  ASSERT_NE(process, nullptr);
  EXPECT_NE(dynamic_cast<ISampler*>(raster), nullptr);
  EXPECT_EQ(process->GetModifierFlags().flag2, 0);
  EXPECT_EQ(process->GetRow(0), nullptr);
  EXPECT_EQ(process->SetWindow(0, 0, 1, 1), 0);
  const NameValueMap& meta = process->GetMetadata();
  EXPECT_EQ(meta.Size(), 3u);
  EXPECT_EQ(meta.GetValue("Time-ReturnRows"), "0.00000");
  EXPECT_EQ(meta.GetValue("IL-NumRowsRequests"), "0");
  EXPECT_EQ(meta.GetValue("Time-SetWindow"), "0.00000");
  // Destroying clears the caller's pointer, which is why the repeated call is harmless. It reports
  // success again, as does a call with a null argument.
  EXPECT_EQ(Module().DestroyObject(&raster), 1);
  EXPECT_EQ(raster, nullptr);
  EXPECT_EQ(Module().DestroyObject(&raster), 1);
  EXPECT_EQ(Module().DestroyObject(nullptr), 1);
  NameValueMap one;
  one["A"] = "1";
  raster = Module().CreateObject(&one);
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(dynamic_cast<IRasterProcess*>(raster)->GetModifierFlags().flag2, 1);
  EXPECT_EQ(dynamic_cast<IRasterProcess*>(raster)->GetModifierFlags().flag6, 1);
  Module().DestroyObject(&raster);
  EXPECT_EQ(Module().Initialize(), 0);
  EXPECT_EQ(Module().GetModuleStatus(), 0);
}

struct RefusalCase {
  const char* name;
  uint32_t bits;
  bool giveArea;
  bool giveInput;
  uint32_t id;
  const char* message;
};

class OrthoRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OrthoRefusals, InitFailsWithTheReason) {
  const RefusalCase& rc = GetParam();
  // Eight bytes per pixel are enough for the widest case of 64 bits, so one buffer serves all
  // formats.
  std::vector<unsigned char> pixels(90 * 80 * 8, 1);
  MemoryRaster input(pixels.data(), 90, 80, 1, rc.bits);
  Pixmor::Aoi area = MakeArea(Request());
  Ortho ortho({{"GeoTransDef", Mapping().Definition()}, {"MaxNumCells", "16"}});
  if (rc.giveInput) ortho->SetInputRaster(&input);
  if (rc.giveArea) ortho->SetAoi(&area);
  auto* sampler = dynamic_cast<ISampler*>(ortho.operator->());
  // The generator can be created even if the area or the input is missing or the format is not
  // supported. Those faults must come to light in Init.
  ASSERT_EQ(sampler->CreateCorrectionMapGenerator(ortho->GetGeoTransformer()), 1);
  EXPECT_EQ(ortho->Init(), 0);
  EXPECT_TRUE(ortho.HasItem(rc.id, rc.message)) << ortho.StatusText();
  EXPECT_EQ(ortho->GetRow(0), nullptr);
  EXPECT_EQ(ortho->SetWindow(0, 0, 40, 32), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrthoRefusals,
    ::testing::Values(RefusalCase{"bits24", 24, true, true, 0x5001,
                                  "Image format not supported : bits per channel (24) invalid"},
                      RefusalCase{"bits64", 64, true, true, 0x5001,
                                  "Image format not supported : bits per channel (64) invalid"},
                      RefusalCase{"noArea", 8, false, true, 0x5005, "Aoi Needed for sampler."},
                      RefusalCase{"noInput", 8, true, false, 0x5014, "No Input Raster."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrthoGeoTransformer, FailuresThrowTheText) {
  {
    Ortho ortho({{"GeoTransDef", Mapping().Definition()}}, /*withWorkspace=*/false);
    // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
    // exception and can check its type.
    EXPECT_THROW(
        {
          try {
            (void)ortho->GetGeoTransformer();
          } catch (const std::string& text) {
            EXPECT_EQ(text, "geoTransError");
            throw;
          }
        },
        std::string);
    EXPECT_TRUE(ortho.HasItem(0x5006, "Error while creating GeoTransforms"));
    EXPECT_TRUE(ortho.HasItem(0x5013, "Workspace does not exist."));
  }
  {
    // The map type is written out because a lone pair of string literals in nested braces could
    // also be taken for two iterators.
    Ortho ortho(std::map<std::string, std::string>{
        {"GeoTransDef", "<GeoTransform><Type>Nonsense</Type></GeoTransform>"}});
    EXPECT_THROW((void)ortho->GetGeoTransformer(), std::string);
    EXPECT_TRUE(ortho.HasItem(0x5006, "GeoTransformer not created."));
    EXPECT_TRUE(ortho.HasItem(0x6A26)) << "the workspace's reason follows";
  }
  {
    Ortho ortho(std::map<std::string, std::string>{{"A", "1"}});
    EXPECT_THROW((void)ortho->GetGeoTransformer(), std::string);
    EXPECT_TRUE(ortho.HasItem(0x5006, "GeoTransformer not created."));
    EXPECT_EQ(ortho->GetProperty("GeoTransDef"), "");
  }
  {
    const std::string two = "<GeoTransforms>" + Mapping().Definition() + Mapping().Definition() +
                            Mapping().Definition() + "</GeoTransforms>";
    Ortho ortho({{"GeoTransforms", two}});
    const auto list = ortho->GetGeoTransformer();
    EXPECT_EQ(list.size(), 3u) << ortho.StatusText();
    // The vectors hold pointers, so equality means that the second call returned the same
    // transformers in the same order and did not build new ones.
    EXPECT_EQ(ortho->GetGeoTransformer(), list);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::RasterHost
