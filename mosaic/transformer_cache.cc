// Reused geometric transformers and spatial reference comparisons.
#include "mosaic/transformer_cache.h"

#include <proj.h>

#include "platform/xml/document.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {

// Both references are escaped because a character such as & or < in them would break the XML. The
// text also serves as the cache key, so two spellings of one reference get separate transformers.
std::string ProjectionDefinition(const std::string& from, const std::string& to) {
  return "<GeoTransform><Type>Projection</Type><SourceSrs>" + Platform::Xml::EscapeXmlText(from) +
         "</SourceSrs><TargetSrs>" + Platform::Xml::EscapeXmlText(to) +
         "</TargetSrs></GeoTransform>";
}

std::string AffineDefinition(const double gt[6]) {
  // 17 significant digits reproduce a double exactly, so geotransforms that differ even in the
  // last bit do not share a key.
  return GeneralUtilityLib::StringUtility::printToString(
      "<GeoTransform><Type>Affine</Type><Coefficients>%.17g %.17g %.17g %.17g %.17g "
      "%.17g</Coefficients></GeoTransform>",
      gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]);
}

std::string StepDefinition(uint32_t step) {
  return GeneralUtilityLib::StringUtility::printToString(
      "<GeoTransform><Type>Affine</Type><Coefficients>-0.5 %u 0 -0.5 0 %u</Coefficients>"
      "</GeoTransform>",
      step, step);
}

TransformerCache::~TransformerCache() = default;

// Takes the most recently returned idle transformer, or creates one. Two simultaneous borrowers of
// one definition raise the created count to 2; once both have returned theirs, a third borrower
// reuses one and the count stays 2.
Ostrane::FGeoTransformers* TransformerCache::Borrow(const std::string& definition,
                                                    std::string* error) {
  std::shared_ptr<Entry> entry;
  {
    Platform::CheckedLock lock(mutex_);
    std::shared_ptr<Entry>& slot = entries_[definition];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  Ostrane::FGeoTransformers* transformer = nullptr;
  {
    // The cache-wide lock is already released here, so a slow creation holds up only callers of
    // the same definition.
    Entry& borrowed = *entry;
    Platform::CheckedLock lock(borrowed.mutex);
    if (!borrowed.idle.empty()) {
      transformer = borrowed.idle.back();
      borrowed.idle.pop_back();
      return transformer;
    }
    transformer = borrowed.factory.Create(definition);
    // A failure is not remembered: the entry stays without a transformer and the next Borrow tries
    // again.
    if (transformer == nullptr) {
      if (error != nullptr) *error = borrowed.factory.GetLastError();
      return nullptr;
    }
  }
  Platform::CheckedLock lock(mutex_);
  // Recorded before the caller gets the pointer, since Return finds the entry through this map and
  // ignores pointers it does not know.
  owners_[transformer] = entry;
  ++created_;
  return transformer;
}

void TransformerCache::Return(Ostrane::FGeoTransformers* transformer) {
  if (transformer == nullptr) return;
  std::shared_ptr<Entry> entry;
  {
    Platform::CheckedLock lock(mutex_);
    const auto found = owners_.find(transformer);
    if (found == owners_.end()) return;
    entry = found->second;
  }
  Entry& owner = *entry;
  Platform::CheckedLock lock(owner.mutex);
  // The owner record stays for the next loan, so each loan must be returned just once; a second
  // Return would list the pointer twice.
  owner.idle.push_back(transformer);
}

bool TransformerCache::SameReference(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Ordering the pair lets (a, b) and (b, a) share one stored answer.
  const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  {
    Platform::CheckedLock lock(mutex_);
    const auto found = same_.find(key);
    if (found != same_.end()) return found->second;
  }
  // PROJ runs without the lock, in a context of its own; threads that miss together each compute
  // and store the answer.
  PJ_CONTEXT* context = proj_context_create();
  proj_log_level(context, PJ_LOG_NONE);
  PJ* first = proj_create(context, a.c_str());
  PJ* second = proj_create(context, b.c_str());
  const bool same = first != nullptr && second != nullptr &&
                    proj_is_equivalent_to_with_ctx(
                        context, first, second, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
  if (first != nullptr) proj_destroy(first);
  if (second != nullptr) proj_destroy(second);
  proj_context_destroy(context);
  Platform::CheckedLock lock(mutex_);
  same_[key] = same;
  return same;
}

size_t TransformerCache::CreatedCount() const {
  Platform::CheckedLock lock(mutex_);
  return created_;
}

// The cache must outlive this object, and pointers from Get must not be used afterwards.
BorrowedTransformers::~BorrowedTransformers() {
  for (const auto& [definition, transformer] : held_) cache_.Return(transformer);
}

Ostrane::FGeoTransformers* BorrowedTransformers::Get(const std::string& definition,
                                                     std::string* error) {
  const auto found = held_.find(definition);
  if (found != held_.end()) return found->second;
  Ostrane::FGeoTransformers* transformer = cache_.Borrow(definition, error);
  // Only successes are held, so a failed definition is asked for again on the next call.
  if (transformer != nullptr) held_[definition] = transformer;
  return transformer;
}

}  // namespace QUARLO::Veldra::Mosaic
