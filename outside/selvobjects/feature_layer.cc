/*
 * Presents a shared feature class as a named layer with a display spatial reference, an ordered
 * selection and an optional join to an origin class. Searches end in the feature class: the layer
 * first narrows the filter to the selected ids, and for the display table it reads the rows to the
 * end, sorts them in memory and hands them out through a list cursor. A join can be set only once
 * the layer has its class, because the relationship's destination must be that same class object.
 */
#include "outside/selvobjects/feature_layer.h"

#include <strings.h>

#include <algorithm>

namespace QUARLO::Veldra::Selv {

// A linear scan over the ids. A vector is used because the order of choosing has to be kept.
bool SelectionSet::Contains(int64_t oid) const {
  return std::find(oids_.begin(), oids_.end(), oid) != oids_.end();
}

void SelectionSet::Add(int64_t oid) {
  if (!Contains(oid)) oids_.push_back(oid);
}

// The kept ids close the gap in their old order; an id that is not in the set changes nothing.
void SelectionSet::Remove(int64_t oid) {
  oids_.erase(std::remove(oids_.begin(), oids_.end(), oid), oids_.end());
}

namespace {

// A pass over features already read and ordered.
class ListCursor final : public ICursor {
 public:
  ListCursor(std::vector<FeaturePtr> rows, bool update) : rows_(std::move(rows)), update_(update) {}
  FeaturePtr NextFeature() override {
    // At the end next_ stays where it is and last_ turns null, so further calls keep returning
    // null and a delete is refused.
    last_ = next_ < rows_.size() ? rows_[next_++] : nullptr;
    return last_;
  }
  bool UpdateFeature(IFeature& feature, std::string* error) override {
    if (!update_) {
      if (error) *error = "The cursor is not an update cursor.";
      return false;
    }
    // The row writes itself, so it need not be the one the cursor returned last.
    return feature.Store(error);
  }
  bool DeleteFeature(std::string* error) override {
    if (!update_ || !last_) {
      if (error) *error = "There is no current feature to delete.";
      return false;
    }
    bool ok = last_->Delete(error);
    // The current row is forgotten even when the delete failed; another delete needs a NextFeature
    // call first.
    last_.reset();
    return ok;
  }
  bool Flush() override {
    // The rows come from one class, so flushing through the first row covers them all. An empty
    // list has nothing to flush and counts as success.
    return rows_.empty() || !rows_.front()->Class() || rows_.front()->Class()->Flush();
  }

 private:
  std::vector<FeaturePtr> rows_;
  size_t next_ = 0;
  bool update_;
  FeaturePtr last_;
};

// Splits "alias.field" and writes the field part only on success. The length test keeps the dot
// lookup in range and asks for at least one character after the dot: with alias "roads",
// "roads.id" (8 > 6) gives "id", while "roads." (6 <= 6) is refused.
bool StartsWithAlias(const std::string& name, const std::string& alias, std::string* field) {
  if (name.size() <= alias.size() + 1 || name[alias.size()] != '.' ||
      strncasecmp(name.c_str(), alias.c_str(), alias.size()) != 0) {
    return false;
  }
  *field = name.substr(alias.size() + 1);
  return true;
}

int CompareForSort(const FieldValue& a, const FieldValue& b, FieldType type) {
  bool an = IsNull(a), bn = IsNull(b);
  // Two nulls tie and a null ranks below any value, so nulls come first in an ascending sort and
  // last in a descending one.
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  if (type == FieldType::kString) {
    int c = ValueToText(a).compare(ValueToText(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  FieldValue x, y;
  if (!ConvertValue(FieldType::kDouble, a, &x) || !ConvertValue(FieldType::kDouble, b, &y))
    return 0;
  double dx = std::get<double>(x), dy = std::get<double>(y);
  return dx < dy ? -1 : (dx > dy ? 1 : 0);
}

class FeatureLayer final : public IFeatureLayer {
 public:
  FeatureLayer(FeatureClassPtr cls, std::string name)
      : cls_(std::move(cls)), name_(std::move(name)) {
    // The class name is taken over once, here; giving the layer another class later does not
    // rename it.
    if (name_.empty() && cls_) name_ = cls_->Name();
  }
  const std::string& Name() const override { return name_; }
  void SetName(const std::string& name) override { name_ = name; }
  bool Valid() const override { return cls_ != nullptr; }
  FeatureClassPtr FeatureClass() const override { return cls_; }
  void SetFeatureClass(FeatureClassPtr featureClass) override {
    cls_ = std::move(featureClass);
    // The ids belong to the former class and could match unrelated rows of the new one.
    selection_.Clear();
  }
  SpatialReferencePtr SpatialReference() const override {
    if (srs_) return srs_;
    return cls_ ? cls_->SpatialReference() : nullptr;
  }
  void SetSpatialReference(SpatialReferencePtr srs) override { srs_ = std::move(srs); }
  Extent AreaOfInterest() const override {
    if (!cls_) return {};
    Extent extent = cls_->GetExtent();
    SpatialReferencePtr own = SpatialReference();
    SpatialReferencePtr of = cls_->SpatialReference();
    // The unknown checks come before IsSame, so that two references are compared only when both
    // are known.
    if (extent.empty || IsUnknown(own) || IsUnknown(of) || own->IsSame(*of)) return extent;
    GeometryPtr projected = Project(*CreateEnvelope(extent, of), own);
    return projected ? projected->Envelope() : extent;
  }
  SelectionSet& Selection() override { return selection_; }
  const SelectionSet& Selection() const override { return selection_; }
  bool SelectFeatures(const QueryFilter* filter, std::string* error) override {
    if (!cls_) {
      if (error) *error = "The layer has no feature class.";
      return false;
    }
    CursorPtr cursor = cls_->Search(filter, error);
    if (!cursor) return false;
    SelectionSet chosen;
    while (FeaturePtr f = cursor->NextFeature()) chosen.Add(f->Oid());
    selection_ = std::move(chosen);
    return true;
  }
  CursorPtr SearchSelection(const QueryFilter* filter, bool update, std::string* error) override {
    if (!cls_) {
      if (error) *error = "The layer has no feature class.";
      return nullptr;
    }
    QueryFilter within = filter ? *filter : QueryFilter();
    std::vector<int64_t> oids;
    for (int64_t oid : selection_.Oids()) {
      // Keeps the ids that the selection and the filter's own list share, in selection order:
      // selection 5, 9, 2 with filter ids 2, 5 gives 5, 2.
      if (!within.oids ||
          std::find(within.oids->begin(), within.oids->end(), oid) != within.oids->end()) {
        oids.push_back(oid);
      }
    }
    // Set even when no id is left, so that an empty selection is not passed on as a filter without
    // an id list.
    within.oids = std::move(oids);
    return update ? cls_->Update(&within, error) : cls_->Search(&within, error);
  }

 private:
  RelationshipClassPtr Join() const override { return join_; }
  bool SetJoin(RelationshipClassPtr join) override {
    // Classes are compared by pointer, so a second object for the same table does not match. A
    // refused join leaves the former one in place.
    if (!join || !cls_ || join->destination != cls_) return false;
    join_ = std::move(join);
    return true;
  }
  void RemoveJoin() override { join_.reset(); }

  // Takes the feature's destination key and searches the origin for an equal value. Each call runs
  // its own search, and of several matching rows only the first is used.
  FeaturePtr JoinedRow(const IFeature& feature) const override {
    if (!join_ || !join_->origin) return nullptr;
    int32_t key = feature.Fields().FindField(join_->destinationKey);
    if (key < 0) return nullptr;
    FieldValue value = feature.Value(key);
    // A null key relates to nothing, so the origin is not searched.
    if (IsNull(value)) return nullptr;
    QueryFilter filter;
    filter.Where(join_->originKey, Compare::kEqual, value);
    CursorPtr rows = join_->origin->Search(&filter);
    return rows ? rows->NextFeature() : nullptr;
  }

  CursorPtr SearchDisplay(const QueryFilter* filter, bool selectedOnly, bool update,
                          std::string* error) override {
    if (!cls_) {
      if (error) *error = "The layer has no feature class.";
      return nullptr;
    }
    // A sort key resolved to a field index, either in the joined origin or in the layer's own
    // class.
    struct Key {
      bool joined;
      int32_t index;
      FieldType type;
      bool ascending;
    };
    std::vector<Key> keys;
    QueryFilter rows = filter ? *filter : QueryFilter();
    for (const SortKey& k : rows.orderBy) {
      std::string field;
      // The origin's alias is tried first. If the origin lacks the field, the name falls through
      // to the layer's class, which matters when both aliases are equal.
      if (join_ && StartsWithAlias(k.field, join_->origin->AliasName(), &field)) {
        int32_t index = join_->origin->FindField(field);
        if (index >= 0) {
          keys.push_back({true, index, join_->origin->Fields().At(index).type, k.ascending});
          continue;
        }
      }
      if (!StartsWithAlias(k.field, cls_->AliasName(), &field)) field = k.field;
      int32_t index = cls_->FindField(field);
      if (index < 0 || index == 1) {
        if (error) *error = "The sort names an unknown field '" + k.field + "'.";
        return nullptr;
      }
      keys.push_back({false, index, cls_->Fields().At(index).type, k.ascending});
    }
    // The keys may name origin fields and the sorting is done below, so the class gets the filter
    // without them.
    rows.orderBy.clear();
    CursorPtr cursor =
        selectedOnly ? SearchSelection(&rows, false, error) : cls_->Search(&rows, error);
    if (!cursor) return nullptr;
    struct Row {
      FeaturePtr feature;
      std::vector<FieldValue> values;
    };
    std::vector<Row> list;
    while (FeaturePtr f = cursor->NextFeature()) {
      Row row{f, {}};
      FeaturePtr related;
      // Kept apart from related because null is a valid answer. With two joined keys, a row
      // without a match is still looked up only once.
      bool looked = false;
      for (const Key& key : keys) {
        if (!key.joined) {
          row.values.push_back(f->Value(key.index));
          continue;
        }
        if (!looked) related = JoinedRow(*f);
        looked = true;
        row.values.push_back(related ? related->Value(key.index) : FieldValue());
      }
      list.push_back(std::move(row));
    }
    // values[i] belongs to keys[i]. Rows equal in every key keep the order the class gave them,
    // and without keys nothing moves. For a descending key 3 against 7 gives c = -1, so 7 goes
    // first.
    std::stable_sort(list.begin(), list.end(), [&](const Row& a, const Row& b) {
      for (size_t i = 0; i < keys.size(); ++i) {
        int c = CompareForSort(a.values[i], b.values[i], keys[i].type);
        if (c != 0) return keys[i].ascending ? c < 0 : c > 0;
      }
      return false;
    });
    std::vector<FeaturePtr> features;
    for (Row& row : list) features.push_back(std::move(row.feature));
    return std::make_unique<ListCursor>(std::move(features), update);
  }

 private:
  FeatureClassPtr cls_;
  std::string name_;
  SpatialReferencePtr srs_;
  SelectionSet selection_;
  RelationshipClassPtr join_;
};

}  // namespace

RelationshipClassPtr CreateMemoryRelationshipClass(
    const std::string& name, FeatureClassPtr origin, const std::string& originKey,
    FeatureClassPtr destination, const std::string& destinationKey, const std::string& forwardLabel,
    const std::string& backwardLabel, bool oneToMany, std::string* error) {
  auto fail = [&](const std::string& text) -> RelationshipClassPtr {
    if (error) *error = text;
    return nullptr;
  };
  if (!origin || !destination) return fail("The relationship needs both classes.");
  // A negative index means no such field, and 0 and 1 are refused too: key fields start at index
  // 2.
  if (origin->FindField(originKey) < 2) {
    return fail("The origin class has no attribute field '" + originKey + "'.");
  }
  if (destination->FindField(destinationKey) < 2) {
    return fail("The destination class has no attribute field '" + destinationKey + "'.");
  }
  auto relationship = std::make_shared<RelationshipClass>();
  relationship->name = name;
  relationship->origin = std::move(origin);
  relationship->originKey = originKey;
  relationship->destination = std::move(destination);
  relationship->destinationKey = destinationKey;
  relationship->forwardLabel = forwardLabel;
  relationship->backwardLabel = backwardLabel;
  relationship->oneToMany = oneToMany;
  return relationship;
}

// A null class is accepted; the layer is then not valid and its searches fail with a reason until
// a class is set.
FeatureLayerPtr CreateFeatureLayer(FeatureClassPtr featureClass, const std::string& name) {
  return std::make_shared<FeatureLayer>(std::move(featureClass), name);
}

}  // namespace QUARLO::Veldra::Selv
