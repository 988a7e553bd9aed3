// Query filters of the GIS object model: attribute conditions built from field names and bound
// values (never parsed from text), an optional spatial filter, a restriction to object ids and a
// sort order. Plain value; no locking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/selvobjects/fields.h"
#include "outside/selvobjects/geometry.h"

namespace QUARLO::Veldra::Selv {

enum class Compare { kEqual, kNotEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

// "field op value". The value is compared as a number when the field is a number field, else as
// text (exact, case-sensitive). A null field value meets no condition.
struct Condition {
  std::string field;
  Compare op = Compare::kEqual;
  FieldValue value;
};

enum class SpatialRelation { kIntersects, kEnvelopeIntersects };

struct SortKey {
  std::string field;
  bool ascending = true;
};

struct QueryFilter {
  std::vector<Condition> conditions;  // all must hold
  std::shared_ptr<const IGeometry> geometry;
  SpatialRelation relation = SpatialRelation::kIntersects;
  std::optional<std::vector<int64_t>> oids;  // only these object ids (a selection)
  std::vector<SortKey> orderBy;              // empty: object id order
  // The attribute fields a search cursor reads into its features (empty: all). The others stay
  // null, and such a feature cannot be stored. Object id and shape are always read.
  std::vector<std::string> subFields;

  QueryFilter& Where(std::string field, Compare op, FieldValue value) {
    conditions.push_back({std::move(field), op, std::move(value)});
    return *this;
  }
};

}  // namespace QUARLO::Veldra::Selv
