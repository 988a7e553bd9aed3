/*
 * Pulls the shapes of a layer inwards and drops tiny parts from the footprint of a definition
 * document. ShrinkFeatureLayer walks the selected rows, or all rows, works on a copy of each shape
 * and asks Collapses first whether the shape would vanish; a failed row is counted and the walk
 * goes on. RemoveSlivers turns the document's GML into a polygon, removes small parts one at a
 * time and writes GML back into the document in memory, so saving is up to the caller. The two
 * share no state.
 */
#include "editor/footprint_shrink.h"

#include <cmath>

#include "outside/selvobjects/geometry.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/polygon_gml.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
using QUARLO::Veldra::GeneralUtility::SystemUtility;
using Ids = ServiceBuilderIds;

constexpr char kShrinkProcess[] = "ShrinkFeatureLayer";

// Source("RemoveSlivers") gives "Editora.ServiceBuilder.RemoveSlivers".
std::string Source(const char* operation) {
  return std::string(FootprintShrink::kTypeName) + "." + operation;
}

void Report(const LogEventCallback& progress, double value, const std::string& text, int result,
            const IStatus* status) {
  if (progress) progress(value, text, kShrinkProcess, result, status);
}

// True when moving the sides of a part in by width and height leaves nothing of it (each part
// is shrunk about its own extent).
bool Collapses(const Selv::IGeometry& shape, double width, double height) {
  // One part that would vanish is enough to reject the whole shape.
  for (int32_t p = 0; p < shape.PartCount(); ++p) {
    Selv::Extent extent;
    for (const Selv::Vertex& v : shape.Part(p)) extent.Add(v.x, v.y);
    if (extent.empty) continue;
    // Both sides move, hence twice the distance: a part 10 wide shrunk by 5 gives 10 - 10 = 0 and
    // collapses, while 4 leaves 2. A direction with no extent is not tested, and negative
    // distances only add to the size.
    if ((extent.Width() > 0 && extent.Width() - 2 * width <= 0) ||
        (extent.Height() > 0 && extent.Height() - 2 * height <= 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FootprintShrink::ShrinkFeatureLayer(Selv::IFeatureLayer* layer, double width, double height,
                                         IStatus* status, const LogEventCallback& progress) {
  QUARLO::Veldra::GeneralUtility::Status own;
  if (status == nullptr) status = &own;
  status->Clear(Source("ShrinkFeatureLayer"));
  return RunGuarded<bool>(status, Ids::Undefined, "", false, [&] {
    if (layer == nullptr) return false;
    const Selv::FeatureClassPtr featureClass = layer->FeatureClass();
    if (!featureClass) return false;
    const int64_t start = SystemUtility::GetTicks();
    // Decides both the cursor used and, further down, how a row is written back.
    const bool selected = SelvUtility::GetSelectedFeatureCount(layer) > 0;
    Selv::CursorPtr cursor =
        selected ? SelvUtility::GetSelectedFeatures(layer, nullptr) : featureClass->Update(nullptr);
    if (!cursor) return false;
    if (featureClass->FindField("RasterId") < 0) return false;
    const int64_t count = selected ? SelvUtility::GetSelectedFeatureCount(layer)
                                   : featureClass->FeatureCount(nullptr);

    int64_t done = 0, failed = 0;
    for (Selv::FeaturePtr feature = cursor->NextFeature(); feature;
         feature = cursor->NextFeature()) {
      ++done;
      Report(progress,
             count > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(count) : 100,
             Message("ServiceBuilder.RecordCount.Log", {done, count}), 1, nullptr);
      // Edits go to a copy, so a row that fails before SetShape keeps its stored shape.
      Selv::GeometryPtr shape = feature->ShapeCopy();
      // A part pulled in to or past its own centre line would come out mirrored, not smaller:
      // such a row is a failure and keeps its shape.
      const bool collapses = shape && Collapses(*shape, width, height);
      // Expanding by a negative distance shrinks. The null test comes first because the expansion
      // needs a shape.
      if (!shape || collapses || !SelvUtility::ExpandGeometry(shape, -width, -height, status)) {
        ++failed;
        continue;
      }
      if (!SelvUtility::SimplifyFeatureGeometry(feature.get(), shape)) continue;
      // Simplifying can leave nothing of a small shape; an empty result is a failure and is not
      // stored.
      if (!shape || shape->IsEmpty() || !feature->SetShape(*shape)) {
        ++failed;
        continue;
      }
      std::string error;
      const bool stored =
          selected ? feature->Store(&error) : cursor->UpdateFeature(*feature, &error);
      if (!stored) {
        status->Append(Ids::ShapeShrinkFailed, error, "", "");
        ++failed;
      }
    }
    cursor->Flush();
    featureClass->Flush();
    featureClass->UpdateExtent();

    // One failed row makes the result false, but shapes stored for other rows stay.
    const bool ok = failed == 0;
    if (!ok) {
      status->Append(Ids::ShapeShrinkFailed, ResMan::GetString("ServiceBuilder.ShapeShrinkFailed"),
                     "", "");
      Report(progress, 100, "Process failed.", -1, status);
    } else {
      Report(progress, 100, "Process done successfully.", 1, nullptr);
    }
    // The duration is logged for a failed walk as well as for a successful one.
    ServiceEditorUtility::LogStatus(
        nullptr, Message("ServiceBuilder.ShapeShrink.Log", {SystemUtility::GetDuration(start)}));
    return ok;
  });
}

// Each return of false comes before SetFootprint, so the document then keeps its footprint.
bool FootprintShrink::RemoveSlivers(RPDef::RPDefDocument& document, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("RemoveSlivers"), false, [&] {
    if (!document.Select()) return false;
    const std::string srs = document.GetGroupProperty(RPDef::GroupProperty::Srs);
    const std::string gml = document.Footprint();
    Pixmor::Polygon record;
    Pixmor::Envelope envelope;
    std::string error;
    if (!GmlToPolygon(gml, record, envelope, &error)) return false;
    Selv::GeometryPtr polygon =
        SelvUtility::GetGeometryFromRasterPolygon(record, "<Srs>" + srs + "</Srs>", status);
    if (!polygon || polygon->IsEmpty()) return false;
    if (!SelvUtility::SimplifyGeometry(polygon)) return false;
    // With no parts there is nothing to compare, and the footprint counts as kept.
    if (polygon->PartCount() == 0) return true;

    int32_t index = 0;
    while (index < polygon->PartCount()) {
      const Selv::Ring& part = polygon->Part(index);
      if (part.empty()) {
        ++index;
        continue;
      }
      // Measured again on each round, so a removal raises the share of the parts left. With areas
      // 8, 10 and 985 the first is 0.8 % of 1003 and goes; the second is then 1.005 % of 995 and
      // stays, though it was 0.997 % before.
      const double total = Selv::Area(*polygon);
      // The sign of a ring's area depends on its direction, so the absolute value is compared.
      const double area = std::fabs(Selv::Area(*Selv::CreatePolygon({part})));
      // The last part is never removed, and a total of zero or less skips the division.
      if (polygon->PartCount() > 1 && total > 0 && area / total < kSliverRatio) {
        // The list is built in full before SetParts, because part refers to a ring inside the
        // polygon; it is not used after the replacement.
        std::vector<Selv::Ring> parts;
        for (int32_t p = 0; p < polygon->PartCount(); ++p) {
          if (p != index) parts.push_back(polygon->Part(p));
        }
        polygon->SetParts(std::move(parts));
        continue;  // the next part has taken this one's place
      }
      ++index;
    }
    const std::string result = SelvUtility::GetGmlFromGeometry(polygon.get(), status);
    // A blank conversion result leaves the old footprint in place, and the function still returns
    // true.
    if (!QUARLO::Veldra::GeneralUtilityLib::chopSpaces(result).empty()) {
      document.SetFootprint(result);
    }
    return true;
  });
}

}  // namespace Editora
