// The spacing of the correction grid that keeps an item's geometry within a given error: the
// orthorectification process interpolates its transformers bilinearly between grid nodes, so the
// host picks the widest node spacing whose interpolation error stays below the bound.
// Stateless; the transformers are the caller's and are used from the caller's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mosaic/clip_mask.h"
#include "outside_raster/ostrane/geo_transformers.h"

namespace QUARLO::Veldra::Mosaic {

// Maps map positions through the transformers in order (as the correction grid does). False when
// a transformer fails for any point.
[[nodiscard]] bool MapThrough(const std::vector<Ostrane::FGeoTransformers*>& chain,
                              std::vector<Pixmor::Point>& points);

// The height of a map position of the output's reference (NaN: use the fixed height).
using HeightAt = std::function<double(double x, double y)>;

// The widest spacing in output pixels (a power of two from `widest` down to 1) at which bilinear
// interpolation between nodes maps every probe of the window within `maxError` input pixels of its
// exact position. Nodes and probes take their height from `height` when given (as the correction
// grid takes the elevation model's at its nodes), else z. Points the transformers cannot map are
// left out of the measure.
[[nodiscard]] uint32_t ChooseAnchorSpacing(const std::vector<Ostrane::FGeoTransformers*>& chain,
                                           const PixelGrid& grid, const PixelWindow& window,
                                           double z, double maxError, uint32_t widest = 256,
                                           const HeightAt& height = nullptr);

// Input pixels per output pixel at the middle of the window (the larger of the two directions);
// 0 when the transformers cannot map it.
[[nodiscard]] double InputScale(const std::vector<Ostrane::FGeoTransformers*>& chain,
                                const PixelGrid& grid, const PixelWindow& window, double z);

}  // namespace QUARLO::Veldra::Mosaic
