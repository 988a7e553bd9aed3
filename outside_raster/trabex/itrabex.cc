/*
 * Moves coordinates between two reference systems, called sides 0 and 1, by means of PROJ. SetSrs
 * parses a reference or clones it from a cache, and TransformPoints makes the operation for its
 * direction on demand and keeps it until a side changes. All PROJ objects live in the
 * transformer's own context, which therefore has to be destroyed last. The static functions at the
 * end turn reference texts into WKT and convert sizes between metres and a side's units.
 */
#include "outside_raster/trabex/itrabex.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "outside_raster/trabex/proj_support.h"
#include "outside_raster/trabex/tx_coord_ref.h"

namespace QUARLO::Veldra::TarnexUtility {

namespace {

const char kSource[] = "TarnexUtility.ITrabex";

struct PjDeleter {
  void operator()(PJ* pj) const {
    if (pj != nullptr) proj_destroy(pj);
  }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// Callers may pass a null status when they do not want the message.
void Report(GeneralUtilityLib::Status* status, const std::string& message) {
  if (status != nullptr) status->Prepend(0, message, kSource, std::string());
}

// The PROJ transformer: each side a CRS in the transformer's own context, and the two
// transformations between them, made when first needed after a side changed.
class ProjTrabex final : public ITrabex {
 public:
  ProjTrabex() : context_(proj_context_create()) {
    // The exception does not reach users of Create, which turns it into a null result.
    if (context_ == nullptr) throw std::bad_alloc();
    proj_log_level(context_, PJ_LOG_NONE);
  }
  ~ProjTrabex() override {
    // Members would otherwise be destroyed after this body, when their context is already gone, so
    // everything that holds a PJ is emptied before the context is destroyed.
    for (auto& side : sides_) side.crs.reset();
    toService_.reset();
    toClient_.reset();
    references_.clear();
    operations_.clear();
    proj_context_destroy(context_);
  }
  ProjTrabex(const ProjTrabex&) = delete;
  ProjTrabex& operator=(const ProjTrabex&) = delete;

  // Transforms in place and returns how many points were converted, so a result below count means
  // some points still hold their old coordinates. Returns 0 without touching anything if a side is
  // not set or the arguments are unusable.
  int32_t TransformPoints(double* xy, int32_t count, int32_t direction) override {
    if (xy == nullptr || count <= 0 || (direction != 0 && direction != 1)) return 0;
    if (!sides_[0].crs || !sides_[1].crs) return 0;
    // Equivalent references need no operation, so all points count as done and stay as they are.
    if (IsSameSrs() != 0) return count;
    PJ* op = Operation(direction);
    if (op == nullptr) return 0;
    int32_t done = 0;
    for (int32_t i = 0; i < count; ++i) {
      PJ_COORD c = proj_coord(xy[2 * i], xy[2 * i + 1], 0.0, 0.0);
      // The PROJ error state stays set until it is reset; without this, one failed point would
      // make those after it look failed too.
      proj_errno_reset(op);
      // Forward for both directions, because Operation already returns an operation built for the
      // direction asked.
      const PJ_COORD r = proj_trans(op, PJ_FWD, c);
      if (proj_errno(op) != 0 || !std::isfinite(r.xy.x) || !std::isfinite(r.xy.y) ||
          r.xy.x == HUGE_VAL || r.xy.y == HUGE_VAL) {
        continue;  // this point keeps its values
      }
      xy[2 * i] = r.xy.x;
      xy[2 * i + 1] = r.xy.y;
      ++done;
    }
    return done;
  }

  int32_t IsSameSrs() const override {
    if (!sides_[0].crs || !sides_[1].crs) return 0;
    // Comparing texts is cheap and settles the usual case; PROJ is asked only when they differ, as
    // two texts can describe equivalent systems.
    if (sides_[0].ref.GetPeString() == sides_[1].ref.GetPeString()) return 1;
    return proj_is_equivalent_to_with_ctx(context_, sides_[0].crs.get(), sides_[1].crs.get(),
                                          PJ_COMP_EQUIVALENT) != 0
               ? 1
               : 0;
  }

  int32_t GetSrsKind(int32_t side) const override {
    if (side != 0 && side != 1) return kSrsKindNone;
    return sides_[side].crs ? sides_[side].ref.Kind() : kSrsKindNone;
  }

  // The new reference is prepared in local variables and moved into the side once every step has
  // worked, so a failure returns 0 and leaves the previous reference and operations in use.
  int32_t SetSrs(int32_t side, const std::string& srsText) override {
    if (side != 0 && side != 1) return 0;
    Side& target = sides_[side];
    // The same reference again (each selection sets the client's): nothing to make.
    if (target.crs && target.text == srsText) return 1;
    PjPtr crs;
    TxCoordRef ref;
    const auto known = references_.find(srsText);
    if (known != references_.end()) {
      // The cache keeps its own object and the side gets a clone, so emptying the cache later
      // cannot invalidate a side.
      crs.reset(proj_clone(context_, known->second.crs.get()));
      ref = known->second.ref;
    }
    // Reached for a text not seen before, and also if cloning the cached object failed.
    if (!crs) {
      std::string error;
      crs.reset(internal::CreateCrs(context_, srsText, error));
      if (!crs) return 0;
      internal::CrsInfo info;
      if (!internal::DescribeCrs(context_, crs.get(), info, error)) return 0;
      if (!ref.Init(info.wkt1Text)) return 0;
      // When the cache is full it is emptied as a whole; the sides are unaffected, and dropped
      // references are simply made again.
      if (references_.size() >= kKeptReferences) references_.clear();
      Known& keep = references_[srsText];
      keep.crs.reset(proj_clone(context_, crs.get()));
      keep.ref = ref;
    }
    target.crs = std::move(crs);
    target.ref = ref;
    target.text = srsText;
    // The operations between the two sides, kept per pair of texts.
    toService_.reset();
    toClient_.reset();
    // The key is ordered, side 0 first, so swapping the two references gives a different entry.
    const auto pair = operations_.find(std::make_pair(sides_[0].text, sides_[1].text));
    if (pair != operations_.end()) {
      // An entry may hold one direction only; the other stays empty here and Operation makes it
      // when first needed.
      toService_.reset(pair->second.first ? proj_clone(context_, pair->second.first.get())
                                          : nullptr);
      toClient_.reset(pair->second.second ? proj_clone(context_, pair->second.second.get())
                                          : nullptr);
    }
    return 1;
  }

  int32_t SetParameter(int32_t side, int32_t id, const std::string& value) override {
    if ((side != 0 && side != 1) || id != kTrabexParamDensifyDistance) return 0;
    // strtod sets errno on a range error but does not clear it, so an old value would be mistaken
    // for a failure.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || errno == ERANGE || !std::isfinite(v)) return 0;
    // Zero and negative values are stored as -1.0, the same as the initial unset state: "12.5"
    // gives 12.5, "0" gives -1.0, and "abc" is refused above.
    sides_[side].densifyDistance = v > 0.0 ? v : -1.0;
    return 1;
  }

  const TxCoordRef* GetCoordRef(int32_t side) const override {
    if (side != 0 && side != 1) return nullptr;
    // Points into the transformer, so it is valid only as long as that object, and its content
    // changes with the next SetSrs for the side. It is returned even while the side is unset.
    return &sides_[side].ref;
  }

  double GetDensifyDistance(int32_t side) const override {
    if (side != 0 && side != 1) return -1.0;
    return sides_[side].densifyDistance;
  }

 private:
  struct Side {
    PjPtr crs;
    TxCoordRef ref;
    double densifyDistance = -1.0;
    std::string text;  // the text the reference was set from
  };
  struct Known {
    PjPtr crs;
    TxCoordRef ref;
  };
  // References and operations made once are kept (a few of them): PROJ reads its database to
  // make them, which costs far more than a selection.
  static constexpr size_t kKeptReferences = 16;
  static constexpr size_t kKeptOperations = 16;

  // direction 1: side 1 -> side 0; direction 0: side 0 -> side 1. Axis order is east, north.
  PJ* Operation(int32_t direction) {
    // The returned pointer stays owned by this slot, and SetSrs empties the slot when it changes a
    // side.
    PjPtr& slot = direction == 1 ? toService_ : toClient_;
    if (!slot) {
      PJ* from = direction == 1 ? sides_[1].crs.get() : sides_[0].crs.get();
      PJ* to = direction == 1 ? sides_[0].crs.get() : sides_[1].crs.get();
      PjPtr op(proj_create_crs_to_crs_from_pj(context_, from, to, nullptr, nullptr));
      if (!op) return nullptr;
      // Without this step the axis order would follow each reference's own definition, and some
      // geographic systems put latitude first.
      PjPtr normalized(proj_normalize_for_visualization(context_, op.get()));
      if (!normalized) return nullptr;
      slot = std::move(normalized);
      // Emptying has to come before the reference to the new entry is taken, or that reference
      // would dangle.
      if (operations_.size() >= kKeptOperations) operations_.clear();
      auto& kept = operations_[std::make_pair(sides_[0].text, sides_[1].text)];
      (direction == 1 ? kept.first : kept.second).reset(proj_clone(context_, slot.get()));
    }
    return slot.get();
  }

  PJ_CONTEXT* context_;
  Side sides_[2];
  PjPtr toService_;
  PjPtr toClient_;
  std::map<std::string, Known> references_;
  // Keyed by the texts of sides 0 and 1; the first of the pair is the operation from side 1 to
  // side 0, the second the one back.
  std::map<std::pair<std::string, std::string>, std::pair<PjPtr, PjPtr>> operations_;
};

// Common check for the unit functions: gives the side's reference only when it is initialised,
// otherwise null with the reason put in status.
const TxCoordRef* SideRef(const ITrabex* transformer, int32_t side,
                          GeneralUtilityLib::Status* status) {
  if (transformer == nullptr) {
    Report(status, "No SRS transformer given.");
    return nullptr;
  }
  const TxCoordRef* ref = transformer->GetCoordRef(side);
  if (ref == nullptr || !ref->IsInitialized()) {
    Report(status, "The SRS of side " + std::to_string(side) + " is not set.");
    return nullptr;
  }
  return ref;
}

}  // namespace

ITrabex* ITrabex::Create(int32_t type) {
  if (type != kTrabexProj) return nullptr;
  try {
    return new ProjTrabex();
  } catch (...) {
    return nullptr;
  }
}

int32_t ITrabex::Destroy(ITrabex** transformer) {
  if (transformer == nullptr) return 1;
  // Deleting a null pointer does nothing, and the caller's pointer is nulled next, so a second
  // call is harmless.
  delete *transformer;
  *transformer = nullptr;
  return 1;
}

std::string ITrabex::SrsXmlToPeString(const std::string& srsXml,
                                      GeneralUtilityLib::Status* status) {
  internal::CrsInfo info;
  std::string error;
  if (!internal::ReadCrs(srsXml, info, error)) {
    Report(status, "SRS could not be read: " + error);
    return std::string();
  }
  return info.wkt1Text;
}

// Replaces the text with its WKT form when it can be read and leaves it unchanged when it cannot.
bool ITrabex::GetValidPeString(std::string& text) {
  internal::CrsInfo info;
  std::string error;
  if (!internal::ReadCrs(text, info, error)) return false;
  text = info.wkt1Text;
  return true;
}

double ITrabex::GetConversionFactor(const ITrabex* transformer, int32_t side,
                                    GeneralUtilityLib::Status* status) {
  const TxCoordRef* ref = SideRef(transformer, side, status);
  // 0.0 stands for failure, and the two size conversions pass it on.
  return ref != nullptr ? ref->MetersPerUnit() : 0.0;
}

double ITrabex::ConvertPixelSizeFromMeters(double size, const ITrabex* transformer, int32_t side,
                                           GeneralUtilityLib::Status* status) {
  const double factor = GetConversionFactor(transformer, side, status);
  // The check keeps a failed lookup from dividing by zero. With 0.3048 metres per unit, a size of
  // 30.48 metres becomes 100 units.
  return factor > 0.0 ? size / factor : 0.0;
}

double ITrabex::ConvertPixelSizeToMeters(double size, const ITrabex* transformer, int32_t side,
                                         GeneralUtilityLib::Status* status) {
  return size * GetConversionFactor(transformer, side, status);
}

}  // namespace QUARLO::Veldra::TarnexUtility
