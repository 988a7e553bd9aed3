// Feature layers of the GIS object model: a named view of a feature class with its own spatial
// reference for display and a selection of object ids. Not thread-safe; the layer shares its
// class with every other holder of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"

namespace QUARLO::Veldra::Selv {

// Object ids chosen on a layer, in the order they were chosen, without repeats.
class SelectionSet {
 public:
  [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(oids_.size()); }
  [[nodiscard]] const std::vector<int64_t>& Oids() const { return oids_; }
  [[nodiscard]] bool Contains(int64_t oid) const;
  void Add(int64_t oid);
  void Remove(int64_t oid);
  void Clear() { oids_.clear(); }

 private:
  std::vector<int64_t> oids_;
};

// A relationship class kept in memory: rows of the origin class relate to the features of a
// layer's class whose key field holds the same value.
struct RelationshipClass {
  std::string name;
  FeatureClassPtr origin;
  std::string originKey;
  FeatureClassPtr destination;
  std::string destinationKey;
  std::string forwardLabel;
  std::string backwardLabel;
  bool oneToMany = true;
};
using RelationshipClassPtr = std::shared_ptr<const RelationshipClass>;

// Checks that both classes exist and hold their key fields; null with the reason otherwise.
[[nodiscard]] RelationshipClassPtr CreateMemoryRelationshipClass(
    const std::string& name, FeatureClassPtr origin, const std::string& originKey,
    FeatureClassPtr destination, const std::string& destinationKey, const std::string& forwardLabel,
    const std::string& backwardLabel, bool oneToMany, std::string* error = nullptr);

class IFeatureLayer {
 public:
  virtual ~IFeatureLayer() = default;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  virtual void SetName(const std::string& name) = 0;
  // A layer is valid while it has a class.
  [[nodiscard]] virtual bool Valid() const = 0;
  [[nodiscard]] virtual FeatureClassPtr FeatureClass() const = 0;
  virtual void SetFeatureClass(FeatureClassPtr featureClass) = 0;
  // The layer's spatial reference: the one set on it, else its class's.
  [[nodiscard]] virtual SpatialReferencePtr SpatialReference() const = 0;
  virtual void SetSpatialReference(SpatialReferencePtr srs) = 0;
  // The extent of the class's shapes in the layer's spatial reference.
  [[nodiscard]] virtual Extent AreaOfInterest() const = 0;

  [[nodiscard]] virtual SelectionSet& Selection() = 0;
  [[nodiscard]] virtual const SelectionSet& Selection() const = 0;
  // Replaces the selection with the rows meeting the filter (null: all rows); false with the
  // reason in error when the class refuses the filter (the selection is then unchanged).
  [[nodiscard]] virtual bool SelectFeatures(const QueryFilter* filter,
                                            std::string* error = nullptr) = 0;
  // A cursor over the selected rows meeting the filter (sorted as the filter asks).
  [[nodiscard]] virtual CursorPtr SearchSelection(const QueryFilter* filter, bool update,
                                                  std::string* error = nullptr) = 0;

  // The join of the layer's display table (a relationship class whose destination is the
  // layer's class); null when there is none.
  [[nodiscard]] virtual RelationshipClassPtr Join() const = 0;
  // False when the relationship's destination is not the layer's class.
  [[nodiscard]] virtual bool SetJoin(RelationshipClassPtr join) = 0;
  virtual void RemoveJoin() = 0;
  // The first origin row related to a feature of the layer; null without a join or a match.
  [[nodiscard]] virtual FeaturePtr JoinedRow(const IFeature& feature) const = 0;
  // A cursor over the display table: the rows of the layer's class (only the selected ones with
  // selectedOnly) meeting the filter, sorted by the filter's keys, which may name a field of
  // the joined origin as "<origin alias>.<field>" and the layer's own fields plainly or as
  // "<class alias>.<field>". The features are the layer's own; an update cursor writes them.
  [[nodiscard]] virtual CursorPtr SearchDisplay(const QueryFilter* filter, bool selectedOnly,
                                                bool update, std::string* error = nullptr) = 0;
};
using FeatureLayerPtr = std::shared_ptr<IFeatureLayer>;

[[nodiscard]] FeatureLayerPtr CreateFeatureLayer(FeatureClassPtr featureClass,
                                                 const std::string& name = std::string());

}  // namespace QUARLO::Veldra::Selv
