// Affine and PROJ-based geometric transformers and the factory that reads their definitions.
#include "outside_raster/ostrane/geo_transformers.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "outside/ambrel/name_value_map.h"
#include "outside_raster/ostrane/rpc_geo_transformer.h"
#include "utility/string_utils.h"

namespace Ostrane {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

// Converts point sets between image and map positions, or between two coordinate systems, and
// builds the converters from XML definitions. The factory reads a definition, picks the affine,
// PROJ or RPC kind by its type, and keeps ownership of what it hands out. The affine and PROJ
// kinds first copy the input to the output set and then rewrite the output point by point, so
// input and output may share one array. They return 1 only if no point failed; otherwise they
// return 0, and the failed points are counted.
FGeoTransformers::~FGeoTransformers() = default;

// Returns 0 when there is no error to report or no room to write one, and 1 once text has been
// copied. A nonzero code is appended to the stored message, so "x" with code 5 reads "x (system
// code 5)".
int FGeoTransformers::GetErrorText(uint32_t code, char* buffer, uint32_t capacity) {
  if (lastError_.empty() || buffer == nullptr || capacity == 0) return 0;
  std::string text = lastError_;
  if (code != 0) text += StringUtility::printToString(" (system code %u)", code);
  const size_t n = std::min<size_t>(text.size(), capacity);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 1;
}

// Resets the error state of the previous run, then makes out hold the points to be rewritten in
// place. Callers test their own validity before calling this, because the reset would wipe the
// message left by a failed constructor.
bool FGeoTransformers::PrepareOutput(GeoTransPointSet* in, GeoTransPointSet* out) {
  lastError_.clear();
  failedCount_ = 0;
  if (in == nullptr || out == nullptr || (in->count > 0 && in->points == nullptr)) {
    Fail("no point set given");
    return false;
  }
  // Shared points need no copy; the conversion then overwrites the caller's input.
  if (in == out || in->points == out->points) {
    out->count = in->count;
    return true;
  }
  // On entry out->count is the capacity, on return the number of points. A set of 10 used for 4
  // points comes back with count 4, so it must be set again before it can take 8.
  if (out->points == nullptr || out->count < in->count) {
    Fail("the output point set cannot hold the points");
    return false;
  }
  std::copy(in->points, in->points + in->count, out->points);
  out->count = in->count;
  if (out->countRef != nullptr) *out->countRef = out->count;
  return true;
}

// Inverts the 2 x 2 linear part once, so that Forward needs only multiplications. valid_ is set
// last; after a zero or non-finite determinant both directions return 0.
AffineGeoTransformer::AffineGeoTransformer(const std::array<double, 6>& coefficients,
                                           double zFactorX, double zFactorY, std::string definition)
    : c_(coefficients), zFactorX_(zFactorX), zFactorY_(zFactorY) {
  definition_ = std::move(definition);
  const double det = c_[1] * c_[5] - c_[2] * c_[4];
  if (!std::isfinite(det) || det == 0.0) {
    Fail("affine coefficients cannot be inverted");
    return;
  }
  // col = i0 + x * i1 + y * i2, row = i3 + x * i4 + y * i5 (pixel corners).
  inv_[1] = c_[5] / det;
  inv_[2] = -c_[2] / det;
  inv_[4] = -c_[4] / det;
  inv_[5] = c_[1] / det;
  // The offsets undo the origin after the linear part. With coefficients 100, 2, 0, 200, 0, -2 the
  // determinant is -4, inv_[1] is 0.5 and inv_[5] is -0.5, which gives inv_[0] = -50 and inv_[3] =
  // 100.
  inv_[0] = -(c_[0] * inv_[1] + c_[3] * inv_[2]);
  inv_[3] = -(c_[0] * inv_[4] + c_[3] * inv_[5]);
  valid_ = true;
}

int AffineGeoTransformer::Forward(GeoTransPointSet* in, GeoTransPointSet* out) {
  if (!valid_) return 0;
  if (!PrepareOutput(in, out)) return 0;
  for (uint32_t i = 0; i < out->count; ++i) {
    Point& p = out->points[i];
    // The height shift is taken off before the inverse applies, and z itself stays unchanged, so
    // Inverse can add the same shift back. Both x and y are held in locals because each result
    // needs both.
    const double x = p.x - zFactorX_ * p.z;
    const double y = p.y - zFactorY_ * p.z;
    // The coefficients count from pixel corners, the results from pixel centres, hence the half
    // pixel. In the example above, map point (101, 199) with no height shift gives -50 + 50.5 -
    // 0.5 = 0 and 100 - 99.5 - 0.5 = 0.
    p.x = inv_[0] + x * inv_[1] + y * inv_[2] - 0.5;
    p.y = inv_[3] + x * inv_[4] + y * inv_[5] - 0.5;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) ++failedCount_;
  }
  // One bad point fails the call, but the loop has already converted the others.
  if (failedCount_ > 0) {
    Fail(StringUtility::printToString("%u point(s) have no finite image position", failedCount_));
    return 0;
  }
  return 1;
}

int AffineGeoTransformer::Inverse(GeoTransPointSet* in, GeoTransPointSet* out) {
  if (!valid_) return 0;
  if (!PrepareOutput(in, out)) return 0;
  for (uint32_t i = 0; i < out->count; ++i) {
    Point& p = out->points[i];
    // Back from centre to corner counting before the coefficients apply: (0, 0) becomes (0.5, 0.5)
    // and, in the same example, map point (101, 199).
    const double col = p.x + 0.5;
    const double row = p.y + 0.5;
    p.x = c_[0] + col * c_[1] + row * c_[2] + zFactorX_ * p.z;
    p.y = c_[3] + col * c_[4] + row * c_[5] + zFactorY_ * p.z;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) ++failedCount_;
  }
  if (failedCount_ > 0) {
    Fail(StringUtility::printToString("%u point(s) have no finite map position", failedCount_));
    return 0;
  }
  return 1;
}

ProjectionGeoTransformer::ProjectionGeoTransformer(const std::string& sourceSrs,
                                                   const std::string& targetSrs,
                                                   std::string definition) {
  definition_ = std::move(definition);
  PJ_CONTEXT* ctx = proj_context_create();
  // Stored before anything can fail, so the destructor frees the context on the early returns too.
  context_ = ctx;
  if (ctx == nullptr) {
    Fail("PROJ context could not be created");
    return;
  }
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ* raw = proj_create_crs_to_crs(ctx, sourceSrs.c_str(), targetSrs.c_str(), nullptr);
  if (raw == nullptr) {
    Fail("no transformation from '" + sourceSrs + "' to '" + targetSrs +
         "': " + proj_context_errno_string(ctx, proj_context_errno(ctx)));
    return;
  }
  // Normalising fixes the axis order to x (easting or longitude) first, whatever order the
  // coordinate systems define. It yields a new object, so the raw one is destroyed whether or not
  // this succeeds.
  PJ* normalized = proj_normalize_for_visualization(ctx, raw);
  proj_destroy(raw);
  if (normalized == nullptr) {
    Fail("the transformation could not be normalised");
    return;
  }
  transform_ = normalized;
}

ProjectionGeoTransformer::~ProjectionGeoTransformer() {
  // The transformation was created in the context and must go before it.
  if (transform_ != nullptr) proj_destroy(static_cast<PJ*>(transform_));
  if (context_ != nullptr) proj_context_destroy(static_cast<PJ_CONTEXT*>(context_));
}

int ProjectionGeoTransformer::Forward(GeoTransPointSet* in, GeoTransPointSet* out) {
  return Run(in, out, true);
}

int ProjectionGeoTransformer::Inverse(GeoTransPointSet* in, GeoTransPointSet* out) {
  return Run(in, out, false);
}

int ProjectionGeoTransformer::Run(GeoTransPointSet* in, GeoTransPointSet* out, bool forward) {
  if (transform_ == nullptr) return 0;
  if (!PrepareOutput(in, out)) return 0;
  PJ* pj = static_cast<PJ*>(transform_);
  for (uint32_t i = 0; i < out->count; ++i) {
    Point& p = out->points[i];
    // Only x and y take part: the height goes in as 0 and p.z keeps its value.
    PJ_COORD c = proj_coord(p.x, p.y, 0.0, 0.0);
    c = proj_trans(pj, forward ? PJ_FWD : PJ_INV, c);
    if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y) || c.xy.x == HUGE_VAL) {
      ++failedCount_;
      // A failed point keeps its input coordinates, as the results are stored only below.
      continue;
    }
    p.x = c.xy.x;
    p.y = c.xy.y;
  }
  if (failedCount_ > 0) {
    Fail(StringUtility::printToString("%u point(s) could not be projected", failedCount_));
    return 0;
  }
  return 1;
}

FGeoTransformers* GeoTransformerFactory::Create(const std::string& definitionXml) {
  lastError_.clear();
  QUARLO::Veldra::Global::NameValueMap settings;
  if (settings.LoadXml(definitionXml, "") == 0) {
    lastError_ = "the geotransformer definition is not XML";
    return nullptr;
  }
  const std::string type = settings.GetValue("Type");
  std::unique_ptr<FGeoTransformers> made;
  if (StringUtility::isEqualString(type, "Affine", true)) {
    std::vector<double> values;
    for (const std::string& token :
         QUARLO::Veldra::GeneralUtilityLib::split(settings.GetValue("Coefficients"), " ,;\t\r\n")) {
      // Tokens that come out as NaN are dropped, and the count below decides: five numbers and one
      // such token leave 5 values and are refused.
      const double v = StringUtility::toDouble(token, std::nan(""));
      if (!std::isnan(v)) values.push_back(v);
    }
    if (values.size() != 6) {
      lastError_ = "an affine geotransformer needs six Coefficients";
      return nullptr;
    }
    std::array<double, 6> c{};
    std::copy(values.begin(), values.end(), c.begin());
    auto affine = std::make_unique<AffineGeoTransformer>(
        c, StringUtility::toDouble(settings.GetValue("ZFactorX"), 0.0),
        StringUtility::toDouble(settings.GetValue("ZFactorY"), 0.0), definitionXml);
    if (!affine->IsValid()) {
      // The message is copied out first, since returning destroys the rejected transformer.
      lastError_ = affine->GetLastError();
      return nullptr;
    }
    made = std::move(affine);
  } else if (StringUtility::isEqualString(type, "Projection", true)) {
    auto projection = std::make_unique<ProjectionGeoTransformer>(
        settings.GetValue("SourceSrs"), settings.GetValue("TargetSrs"), definitionXml);
    if (!projection->IsValid()) {
      lastError_ = projection->GetLastError();
      return nullptr;
    }
    made = std::move(projection);
  } else if (StringUtility::isEqualString(type, "RPC", true)) {
    std::string error;
    made = CreateRpcGeoTransformer(definitionXml, &error);
    if (!made) {
      lastError_ = error;
      return nullptr;
    }
  } else {
    lastError_ = "unknown geotransformer type '" + type + "'";
    return nullptr;
  }
  // The factory keeps ownership and the caller gets a plain pointer, which must not be deleted but
  // given back through Release.
  owned_.push_back(std::move(made));
  return owned_.back().get();
}

// Finds the transformer by address and destroys it. A null pointer or one this factory does not
// hold returns false and is left as it is. Only the caller's pointer is cleared; other copies of
// it dangle afterwards.
bool GeoTransformerFactory::Release(FGeoTransformers** transformer) {
  if (transformer == nullptr || *transformer == nullptr) return false;
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() == *transformer) {
      owned_.erase(it);
      *transformer = nullptr;
      return true;
    }
  }
  return false;
}

}  // namespace Ostrane
